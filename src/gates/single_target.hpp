// Gates on one target bit at a time: a 2x2 matrix, a diagonal, a phase on one value of the bit.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "gates/gate_types.hpp"
#include "core/error_code.hpp"

// Targets are amplitude-bit positions (qubits already mapped by the state's bit order): t = -1 names one
// bit in bits[0], t >= 0 lists t bits. p = -1 applies values[0] to every target, p >= 0 gives one value
// per target (p must equal t, else code::length_mismatch). Several targets are treated one after the other, in list order.

// The matrix m[k] on each target bit.
ErrorCode apply_matrix_1q(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t t, int64_t p,
                          const Matrix2x2* m);

// d0[k] on the amplitudes whose target bit is 0, d1[k] where it is 1.
ErrorCode apply_diagonal_1q(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t t, int64_t p,
                            const Coeff* d0, const Coeff* d1);

// phase[k] on the amplitudes whose target bit equals v (0 or 1); the others are not touched.
ErrorCode apply_bit_phase(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t t, int v,
                          int64_t p, const Coeff* phase);

// The parity diagonal over one bit (second == nullptr) or the bit pairs (first[k], second[k]): d1 where an
// odd number of the selected bits is 1, d0 elsewhere. Shared by the single-bit diagonal and rzz.
ErrorCode apply_parity_diagonal(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                                const int64_t* second, int64_t t, int64_t p, const Coeff* d0, const Coeff* d1);
