// Gates over an ordered list of k qubits: a phase on one k-bit pattern, a 2x2 matrix between two patterns.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "gates/gate_types.hpp"
#include "core/error_code.hpp"

// bits[i] is the amplitude bit of the i-th listed qubit (k from 1 to 62, all distinct); bit k-1-i of a
// pattern is that qubit's value, the pattern being already oriented for the state's bit order.

ErrorCode apply_pattern_phase_list(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t k,
                                   uint64_t pattern, Coeff phase);

ErrorCode apply_pair_matrix_list(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t k,
                                 uint64_t a, uint64_t b, const Matrix2x2& m);
