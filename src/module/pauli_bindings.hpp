// Python entry point of the Pauli expectation values.
#pragma once
#include <nanobind/nanobind.h>

#include "device/device_array.hpp"
#include "module/py_input.hpp"

namespace nb = nanobind;

nb::tuple pauli_expectation(DeviceArray& state, DeviceArray& work, PyInput qubits, PyInput paulis,
                            PyInput coefficients);
