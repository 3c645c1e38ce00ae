// Preparation of reset qubits on distributed states: the qubits made local (exchanging where one is
// global), renumbered onto the slice, and prepared there by the single process's operations.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "platform/complex.hpp"
#include "state/initialize.hpp"

// As prepare_qubits: each qubit in list order, a run of local ones in one call.
ErrorCode distributed_prepare(DeviceArray& s, const DeviceArray& w, const int64_t* qubits, int64_t k, int64_t p,
                              const kd::complex128* alpha, const kd::complex128* beta);

// As insert_qubit_state; the k qubits must fit the slice at once (k <= n - g).
ErrorCode distributed_insert(DeviceArray& s, const DeviceArray& w, const QubitStateRoom& room, const int64_t* qubits,
                             int64_t k, const kd::complex128* v);
