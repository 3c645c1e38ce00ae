// Python entry points of distributed states: creation or import from a communicator, gathering, and the
// distributed forms of the existing functions, which those hand a distributed state to.
#pragma once
#include <nanobind/nanobind.h>

#include <cstdint>

#include "device/device_array.hpp"
#include "module/collapse_bindings.hpp"
#include "module/py_input.hpp"

namespace nb = nanobind;

// 分布量子态_内核(n, precision, default bit order, communicator, W or None, this process's amplitudes or None).
nb::tuple create_distributed_state(int64_t n, PyInput precision, bool default_order, PyInput communicator,
                                   PyInput work, PyInput host);
// 收集分布量子态_内核(S, W, root, start or None, stop or None).
nb::tuple gather_distributed_state(DeviceArray& state, DeviceArray& work, int64_t root, PyInput start, PyInput stop);
// (rank, processes, exchanges, bytes sent) of a distributed state; None for one held whole.
nb::object distribution_counters(const DeviceArray& state);

int distributed_gate(int64_t gate, DeviceArray& state, DeviceArray& work, nb::tuple params);
nb::tuple distributed_circuit(DeviceArray& state, DeviceArray& work, PyInput gates);
nb::tuple distributed_probabilities_call(DeviceArray& state, DeviceArray& work, PyInput qubits);
nb::tuple distributed_norm_check(DeviceArray& state, DeviceArray& work, PyInput tolerance);
nb::tuple distributed_measurement(DeviceArray& state, DeviceArray& work, int64_t shots, PyInput qubits, nb::str mode,
                                  PyInput flag);
nb::tuple distributed_collapse_call(DeviceArray& state, DeviceArray& work, PyInput qubits, nb::str mode, PyInput flag);
nb::tuple distributed_copy(DeviceArray& state, DeviceArray& work);
// 含检查的态矢归一化_内核 (with_flags) and 归一化方法_内核; flag as normalize_rows's for the one row.
ErrorCode distributed_normalize_call(DeviceArray& state, DeviceArray& work, bool with_flags, uint8_t& flag);
// 重排方法_内核 with an order, 颠倒方法_内核 with none.
int distributed_permute(DeviceArray& state, DeviceArray& work, const PyInput* order);
// 初始化方法_内核 and 初始化_方法_内核 once their arguments were read (`read`: the outcome of reading).
int distributed_initialize(DeviceArray& state, DeviceArray& work, const Initialisation& init, ErrorCode read);
