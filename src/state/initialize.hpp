// Qubit initialisation: reset chosen qubits to 0 by measuring them, then optionally prepare them.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "platform/complex.hpp"

// Chosen qubits (count 0: every qubit). Measures them once per row (counter offset + r), keeps the part
// of the row that agrees, renormalises it and moves it so that the chosen qubits read 0.
ErrorCode reset_qubits(const DeviceArray& state, const DeviceArray& work, const int64_t* qubits, int64_t count,
                       uint32_t seed, uint64_t offset);

// Device room for the 2^k amplitudes insert_qubit_state uploads: the start of the work buffer, or a
// temporary when that is too small. Reserved before the qubits are reset, so that a refused allocation
// leaves the state and the draw counter as they were.
struct QubitStateRoom {
    ArrayView temporary;
    void* data = nullptr;
};
ErrorCode reserve_qubit_state(const DeviceArray& work, int64_t k, QubitStateRoom& room);

// Puts the k chosen qubits (all reading 0) into the k-qubit state v (2^k normalised amplitudes; entry j
// follows the state's bit order over the listed qubits), uploaded through the reserved room.
ErrorCode insert_qubit_state(const DeviceArray& state, const DeviceArray& work, const QubitStateRoom& room,
                             const int64_t* qubits, int64_t k, const kd::complex128* v);

// Puts each of the k chosen qubits (reading 0) into (alpha, beta): one pair for all when p is -1, else
// pair i for qubit i (p = k).
ErrorCode prepare_qubits(DeviceArray& state, const DeviceArray& work, const int64_t* qubits, int64_t k,
                         int64_t p, const kd::complex128* alpha, const kd::complex128* beta);
