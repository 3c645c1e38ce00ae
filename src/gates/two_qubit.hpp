// Gates on bit pairs: a phase on one 2-bit pattern, a 2x2 matrix between two patterns, rzz, rxx and ryy.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "gates/gate_types.hpp"
#include "core/error_code.hpp"

// first[k], second[k] are the amplitude bits of pair k (t = -1: one pair at entry 0; the two bits of a
// pair differ). A pattern is a 2-bit value whose bit 1 is the first bit's value and bit 0 the second's,
// already oriented for the state's bit order. p and the value lists work as for the single-target gates.

ErrorCode apply_pattern_phase_2q(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                                 const int64_t* second, int64_t t, uint64_t pattern, int64_t p, const Coeff* phase);

// m[k] on the amplitude pairs (pattern a, pattern b).
ErrorCode apply_pair_matrix_2q(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                               const int64_t* second, int64_t t, uint64_t a, uint64_t b, int64_t p,
                               const Matrix2x2* m);

// d_even where the two bits agree, d_odd where they differ.
ErrorCode apply_parity_diagonal_2q(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                                   const int64_t* second, int64_t t, int64_t p, const Coeff* d_even,
                                   const Coeff* d_odd);

// exp(-i theta/2 XX) (xx) or exp(-i theta/2 YY) from cv = c, iv = +i s, jv = -i s: the pairs (00, 11)
// and (01, 10) of each bit pair, two launches per pair.
ErrorCode apply_xx_yy_rotation(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                               const int64_t* second, int64_t t, int64_t p, const Coeff* cv, const Coeff* iv,
                               const Coeff* jv, bool xx);
