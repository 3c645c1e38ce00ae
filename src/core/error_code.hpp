// ErrorCode: 0 success, positive runtime error numbers, negative engine codes carrying a detail value, and
// the named detail values of input errors.
#pragma once
#include <cstdint>

using ErrorCode = int32_t;

namespace code {
inline constexpr ErrorCode ok = 0;
inline constexpr ErrorCode shots_overflow = -9;
inline constexpr ErrorCode allocation_refused = -10;
inline constexpr ErrorCode grid_impossible = -11;
inline constexpr ErrorCode prefix_table_too_large = -12;
inline constexpr ErrorCode bad_value = -100;
inline constexpr ErrorCode bad_array = -101;
inline constexpr ErrorCode not_host_memory = -102;
inline constexpr ErrorCode length_mismatch = -103;
inline constexpr ErrorCode repeated_entry = -104;
inline constexpr ErrorCode equal_basis_states = -105;
inline constexpr ErrorCode missing_partner = -106;
inline constexpr ErrorCode excluded_together = -107;
inline constexpr ErrorCode empty_qubits = -108;
inline constexpr ErrorCode unsuitable_arrays = -1000;
inline constexpr ErrorCode not_normalisable = -1001;
inline constexpr ErrorCode histogram_too_large = -1002;
inline constexpr ErrorCode processes_disagree = -1003;
// A call stopped at a boundary for a pending interrupt (core/interrupt.hpp); the binding that took the
// interrupt raises it (never returned to Python as a code).
inline constexpr ErrorCode interrupted = -1004;
inline constexpr ErrorCode call_within_call = -1005;
inline constexpr ErrorCode internal = -10000;
inline constexpr ErrorCode unsupported_conversion = -10001;
}  // namespace code

// -((detail << 16) | -code) for a negative code and a nonzero detail; otherwise the code unchanged.
constexpr ErrorCode error_with_detail(ErrorCode c, int64_t detail) {
    if (c < 0 && detail != 0) return ErrorCode(-((detail << 16) | int64_t(-int64_t(c))));
    return c;
}

// Sets bit 16 of a negative code's magnitude (detail 1 by OR); other codes pass unchanged.
constexpr ErrorCode mark_detail_1(ErrorCode c) { return c < 0 ? ErrorCode(-(int64_t(-int64_t(c)) | 0x10000)) : c; }

// Detail values of input errors: where a failed check found its input. Elsewhere an item's place in a
// gate's parameter tuple is its detail (item 0 and a gate's first qubit selection carry none).
namespace error_detail {
// The first, second or third optional input of an operation (n = 1, 2, 3).
constexpr int64_t optional_input(int64_t n) { return n; }
// The items of the list gates, k the length of their qubit list L.
constexpr int64_t control_values(int64_t k) { return k - 1; }  // v of c_x_, c_z_
constexpr int64_t pattern(int64_t k) { return k; }             // p of c_p_
constexpr int64_t basis_a(int64_t k) { return 1000 + k; }      // a of the subspace list gates
constexpr int64_t basis_b(int64_t k) { return 2000 + k; }      // b of the subspace list gates
constexpr int64_t pauli_string(int64_t k) { return k + 1; }    // P of r_p_
constexpr int64_t coefficients(int64_t k) { return k; }        // d of 任意对角_, U of 任意U_
// a = b in the low k bits of a subspace list gate: named after a if it was given, else after b.
constexpr int64_t equal_bases(bool a_given) { return a_given ? 1004 : 2004; }
// The amplitudes of 初始化_方法_内核, k the number of qubits they are given for.
constexpr int64_t amplitudes(int64_t k) { return k; }
}  // namespace error_detail
