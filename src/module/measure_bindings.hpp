// Python entry points for probabilities, density-matrix elements and the norm check.
#pragma once
#include <nanobind/nanobind.h>

#include "device/device_array.hpp"
#include "module/py_input.hpp"

namespace nb = nanobind;

nb::tuple measurement_probabilities(DeviceArray& state, DeviceArray& work, PyInput qubits);
nb::tuple density_matrix_elements(DeviceArray& state, DeviceArray& work, PyInput rows, PyInput columns);
nb::tuple norm_check(DeviceArray& state, DeviceArray& work, PyInput tolerance);
