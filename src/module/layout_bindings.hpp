// Python entry points for stacking, adding qubits, normalisation, reverse and reorder (registered by module.cpp).
#pragma once
#include <nanobind/nanobind.h>

#include <cstdint>

#include "device/device_array.hpp"
#include "module/py_input.hpp"

namespace nb = nanobind;

nb::tuple normalize_with_flags(DeviceArray& state, DeviceArray& work);
nb::tuple stack_state_list(DeviceArray& work, PyInput states, PyInput precision);
nb::tuple add_qubits_to_state(DeviceArray& state, DeviceArray& work, int64_t a, PyInput position, PyInput flag);
int normalize_state(DeviceArray& state, DeviceArray& work);
int reverse_state_qubits(DeviceArray& state, DeviceArray& work);
int permute_state_qubits(DeviceArray& state, DeviceArray& work, PyInput order);
