// Probabilities, norms, sampling and collapse: on the state whole, or summed over a spread state's slices
// in the single-process order.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "device/qubit_list.hpp"
#include "measure/norms.hpp"

namespace engine {

// Seeds sampling, collapse and qubit resets and resets the draw counter.
void reseed_sampling(uint32_t seed);

// The bits that hold `count` (1 ... 64) measured qubits of the whole state, least significant outcome bit
// first, under the state's bit order: the `measured` of sample and collapse.
void measured_qubits_as_bits(const DeviceArray& state, const int64_t* qubits, int64_t count, QubitList& measured);

// Every call takes its arguments as read and `read`, the first failure of the work-buffer check and the
// reading; a failed read writes nothing (its outputs may then be null).

// measure_probabilities over the listed qubits (null: all k = n of them) to `host`.
ErrorCode probabilities(DeviceArray& state, const DeviceArray& work, const int64_t* measured, int64_t k,
                        ErrorCode read, void* host);
// The squared norm of every row to `host`; the tolerance (`tolerance_given`) is part of the agreement.
ErrorCode row_sums(DeviceArray& state, const DeviceArray& work, bool tolerance_given, double tolerance,
                   ErrorCode read, double* host);
// The norm check's verdict on a row's squared norm: |sum - 1| <= tolerance.
using ::within_tolerance;
// `shots` outcomes of every row to `host`, under the module's counter rule; `form`, what the caller
// makes of the outcomes, is part of the agreement.
ErrorCode sample(DeviceArray& state, const DeviceArray& work, const QubitList& measured, uint32_t k, uint64_t shots,
                 uint64_t form, ErrorCode read, uint64_t* host);
// One outcome of every row to `host`, each row collapsed onto it, under the module's counter rule.
ErrorCode collapse(DeviceArray& state, const DeviceArray& work, const QubitList& measured, uint32_t k,
                   uint64_t form, ErrorCode read, uint64_t* host);

// psi(i[t]) * conj(psi(j[t])) of every row for the K index pairs to `host` (rows x K values of the
// state's element type). Of a state held whole only: code::unsuitable_arrays for a spread one.
ErrorCode density(DeviceArray& state, const DeviceArray& work, const int64_t* i, const int64_t* j, int64_t K,
                  ErrorCode read, void* host);

}  // namespace engine
