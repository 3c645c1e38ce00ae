// Measurement probabilities of every outcome of all qubits, or of a list of qubits, for each row.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"

// Fills host (float for complex64 states, double for complex128) with rows x 2^k probabilities, row-major.
// qubits == nullptr measures all n qubits (k = n, outcome = amplitude index); otherwise the k distinct
// qubits are measured, the first one the most significant outcome bit in the default bit order and the
// least significant in the other. The state is never modified.
ErrorCode measure_probabilities(const DeviceArray& state, const DeviceArray& work, const int64_t* qubits, int64_t k,
                                void* host);
