// The Python entry point 量子门_内核: checks, parameter conversion and dispatch of the 53 gate kinds.
#pragma once
#include <nanobind/nanobind.h>

#include <cstdint>

#include "device/device_array.hpp"

namespace nb = nanobind;

// (gate ID, state, work buffer, parameter tuple) -> ErrorCode.
int apply_gate(int64_t gate, DeviceArray& state, DeviceArray& work, nb::tuple params);
