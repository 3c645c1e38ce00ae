// Python entry points of distributed states: creation or import from a communicator, gathering, and the
// counters of a state's spread. The other functions hand a distributed state to the engine as any other.
#pragma once
#include <nanobind/nanobind.h>

#include <cstdint>

#include "device/device_array.hpp"
#include "module/py_input.hpp"

namespace nb = nanobind;

// 分布量子态_内核(n, precision, default bit order, communicator, W or None, this process's amplitudes or None).
nb::tuple create_distributed_state(int64_t n, PyInput precision, bool default_order, PyInput communicator,
                                   PyInput work, PyInput host);
// 收集分布量子态_内核(S, W, root, start or None, stop or None).
nb::tuple gather_distributed_state(DeviceArray& state, DeviceArray& work, int64_t root, PyInput start, PyInput stop);
// (rank, processes, exchanges, bytes sent) of a distributed state; None for one held whole.
nb::object distribution_counters(const DeviceArray& state);
