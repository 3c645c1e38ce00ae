// Python entry points of collapse measurement and qubit initialisation.
#pragma once
#include <nanobind/nanobind.h>

#include <cstdint>

#include "device/device_array.hpp"
#include "module/py_input.hpp"

namespace nb = nanobind;

// Declares three calls that each work on a state and a work array taken by non-const reference;
// measurement returns a Python tuple, while both initialisers return a plain int.
nb::tuple collapse_measurement(DeviceArray& state, DeviceArray& work, PyInput qubits, nb::str mode, PyInput flag);
int initialize_qubits(DeviceArray& state, DeviceArray& work, PyInput qubits, PyInput theta, PyInput phi,
                      PyInput vectors);
int initialize_qubit_state(DeviceArray& state, DeviceArray& work, PyInput qubits, PyInput amplitudes);
