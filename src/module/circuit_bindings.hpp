// The Python entry point 量子线路_内核: a whole sequence of gates in one call.
#pragma once
#include <nanobind/nanobind.h>

#include "device/device_array.hpp"
#include "module/py_input.hpp"

namespace nb = nanobind;

// (state, work buffer, list or tuple of (gate ID, parameter tuple)) -> (gates applied, code). Every item
// is checked first, in order, as 量子门_内核 checks it; the first that fails gives (its index, its
// code) and leaves the state unchanged. Then the gates run in order, with the memory of the whole list
// taken first: (len, 0); (0, code) of a resource failure, state unchanged; or (j, code) of a device fault,
// items 0 .. j-1 applied. An interrupt raises its exception with __gates_applied__.
nb::tuple apply_circuit(DeviceArray& state, DeviceArray& work, PyInput gates);
// __circuit_sweeps__: the same reading and checks, then (sweeps of the state the call would make, 0); the
// state is left as it is. For benchmarks and tests of the planner.
nb::tuple count_circuit_sweeps(DeviceArray& state, DeviceArray& work, PyInput gates);
