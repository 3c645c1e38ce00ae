// Two-qubit gate operations and their kernels: pattern_phase_2q_kernel, pair_matrix_2q_kernel.
#include "gates/two_qubit.hpp"

#include <algorithm>

#include "gates/gate_math.hpp"
#include "gates/gate_plan.hpp"
#include "gates/single_target.hpp"

namespace {

using gate_math::insert_zero;

template <class Amp, class Rows>
struct pattern_phase_2q_kernel {
    Amp* state;
    Rows rows;
    int64_t items;
    int shift;  // n - 2
    uint64_t inner_mask;
    uint64_t low_mask;
    uint64_t high_mask;
    uint64_t pattern_bits;
    Coeff phase;
    DEVICE void operator()(int64_t g) const {
        if (g >= items) return;
        const uint64_t z = insert_zero(insert_zero(uint64_t(g) & inner_mask, low_mask), high_mask);
        const int64_t row = g >> shift;
        gate_math::scale(state[rows.base(row) + int64_t(z | pattern_bits)], phase);
    }
};

template <class Amp, class Rows>
struct pair_matrix_2q_kernel {
    Amp* state;
    Rows rows;
    int64_t items;
    int shift;  // n - 2
    uint64_t inner_mask;
    uint64_t low_mask;
    uint64_t high_mask;
    uint64_t pattern_a_bits;
    uint64_t pattern_b_bits;
    Matrix2x2 m;
    DEVICE void operator()(int64_t g) const {
        if (g >= items) return;
        const uint64_t z = insert_zero(insert_zero(uint64_t(g) & inner_mask, low_mask), high_mask);
        Amp* base = state + rows.base(g >> shift);
        gate_math::transform_pair(base[z | pattern_a_bits], base[z | pattern_b_bits], m);
    }
};

// The index geometry of one bit pair.
struct PairBits {
    uint64_t low_mask, high_mask;
    uint64_t first, second;  // single-bit masks
    PairBits(int64_t b1, int64_t b2)
        : low_mask((uint64_t(1) << std::min(b1, b2)) - 1),
          high_mask((uint64_t(1) << std::max(b1, b2)) - 1),
          first(uint64_t(1) << b1),
          second(uint64_t(1) << b2) {}
    uint64_t pattern(uint64_t p) const { return ((p >> 1) & 1 ? first : 0) | (p & 1 ? second : 0); }
};

struct PairPlan {
    int64_t items;
    int shift;
    uint64_t inner_mask;
    explicit PairPlan(const DeviceArray& state)
        : items(state.primary.count / 4),
          shift(state.qubits() - 2),
          inner_mask((uint64_t(1) << (state.qubits() - 2)) - 1) {}
};

int64_t launches_for(int64_t t) { return t < 0 ? 1 : t; }

}  // namespace

ErrorCode apply_pattern_phase_2q(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                                 const int64_t* second, int64_t t, uint64_t pattern, int64_t p, const Coeff* phase) {
    const Selection mode = selection_mode(t, p);
    if (mode == Selection::mismatch) return code::length_mismatch;
    if (mode == Selection::nothing || state.rows() == 0) return code::ok;
    const PairPlan plan(state);
    return launch_each(state, work, plan.items, launches_for(t), [&](auto* amp, auto rows, int64_t k) {
        const PairBits pb(first[k], second[k]);
        return kernel_for<pattern_phase_2q_kernel>(amp, rows, plan.items, plan.shift, plan.inner_mask, pb.low_mask,
                                                   pb.high_mask, pb.pattern(pattern), phase[value_index(p, k)]);
    });
}

ErrorCode apply_pair_matrix_2q(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                               const int64_t* second, int64_t t, uint64_t a, uint64_t b, int64_t p,
                               const Matrix2x2* m) {
    const Selection mode = selection_mode(t, p);
    if (mode == Selection::mismatch) return code::length_mismatch;
    if (mode == Selection::nothing || state.rows() == 0) return code::ok;
    const PairPlan plan(state);
    return launch_each(state, work, plan.items, launches_for(t), [&](auto* amp, auto rows, int64_t k) {
        const PairBits pb(first[k], second[k]);
        return kernel_for<pair_matrix_2q_kernel>(amp, rows, plan.items, plan.shift, plan.inner_mask, pb.low_mask,
                                                 pb.high_mask, pb.pattern(a), pb.pattern(b), m[value_index(p, k)]);
    });
}

ErrorCode apply_parity_diagonal_2q(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                                   const int64_t* second, int64_t t, int64_t p, const Coeff* d_even,
                                   const Coeff* d_odd) {
    return apply_parity_diagonal(state, work, first, second, t, p, d_even, d_odd);
}

ErrorCode apply_xx_yy_rotation(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                               const int64_t* second, int64_t t, int64_t p, const Coeff* cv, const Coeff* iv,
                               const Coeff* jv, bool xx) {
    const Selection mode = selection_mode(t, p);
    if (mode == Selection::mismatch) return code::length_mismatch;
    if (mode == Selection::nothing || state.rows() == 0) return code::ok;
    const PairPlan plan(state);
    // Launch 2k acts on the pair (00, 11) of pair k, launch 2k + 1 on (01, 10); they touch disjoint amplitudes.
    return launch_each(state, work, plan.items, 2 * launches_for(t), [&](auto* amp, auto rows, int64_t launch) {
        const int64_t k = launch / 2;
        const int64_t v = value_index(p, k);
        const PairBits pb(first[k], second[k]);
        const bool same_parity = launch % 2 == 0;
        const Coeff w = same_parity ? (xx ? jv[v] : iv[v]) : jv[v];
        const Matrix2x2 m{cv[v], w, w, cv[v]};
        const uint64_t a = same_parity ? 0 : pb.second;
        const uint64_t b = same_parity ? (pb.first | pb.second) : pb.first;
        return kernel_for<pair_matrix_2q_kernel>(amp, rows, plan.items, plan.shift, plan.inner_mask, pb.low_mask,
                                                 pb.high_mask, a, b, m);
    });
}
