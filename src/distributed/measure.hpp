// Measurements and normalisation of distributed states, in the single-process layout: each process sums its own part of
// every sum exactly as the single-process kernels sum that part (the partial sums of aligned segments),
// the partials go to every process, and each then finishes the sum in the single-process order. Every
// process answers the same result. States too small for that (n <= one_block_row_qubits, slices of fewer
// than 2^13 amplitudes, more than 512 processes) are gathered whole on every process instead.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "device/qubit_list.hpp"
#include "measure/collapse.hpp"

// As measure_probabilities over the whole state. Bit-identical to one process except where a global
// qubit is summed out (not measured): then the processes' partial marginals are added in rank order.
ErrorCode distributed_probabilities(DeviceArray& s, const DeviceArray& w, const int64_t* qubits, int64_t k,
                                    void* host);
// The squared norm of the whole state, as row_sums.
ErrorCode distributed_row_sum(DeviceArray& s, const DeviceArray& w, double* host);
// As normalize_rows for the one row: the same factor on every process, each scaling its slice.
// *flag (host) is 1 when the row could not be normalised (then code::not_normalisable, the row zeros).
ErrorCode distributed_normalize(DeviceArray& s, const DeviceArray& w, uint8_t* flag);
// As sample_with_module_counter: the same draws as one process.
ErrorCode distributed_samples(DeviceArray& s, const DeviceArray& w, const QubitList& measured, uint32_t k,
                              uint64_t shots, uint64_t* host);
// As collapse_with_module_counter (bits over the whole state's n bits).
ErrorCode distributed_collapse(DeviceArray& s, const DeviceArray& w, const MeasuredBits& bits, uint64_t* host);
// As reset_qubits for the one row under the counter rule (bits over the whole state's n bits).
ErrorCode distributed_reset(DeviceArray& s, const DeviceArray& w, const MeasuredBits& bits);
// Amplitudes [start, stop) of the whole state, in the single-process layout, to `host` on `root`
// (host unused elsewhere).
ErrorCode gather_amplitudes(DeviceArray& s, const DeviceArray& w, int root, int64_t start, int64_t stop, void* host);
