// Two-qubit gate operations over bit pairs (pattern phase, pair matrix, rzz, rxx, ryy) on the group kernels.
#include "gates/two_qubit.hpp"

#include <algorithm>

#include "device/bit_index.hpp"
#include "gates/gate_plan.hpp"
#include "gates/single_target.hpp"

namespace {


// Index expander of one bit pair: a zero bit inserted at each, the lower first.
struct PairIndex {
    uint64_t low_mask, high_mask;
    // The high mask counts positions in the finished index, so it must be applied last. For bits 1
    // and 3, x = 7 becomes 13 (1101) and then 21 (10101), clear at both bits.
    DEVICE uint64_t operator()(uint64_t x) const { return insert_zero(insert_zero(x, low_mask), high_mask); }
    // Up to the lower target bit, consecutive x give consecutive indices; beyond it the inserted
    // zero makes a jump.
    DEVICE uint64_t stretch() const { return low_mask + 1; }
};

// The index geometry of one bit pair.
struct PairBits {
    PairIndex index;
    uint64_t first, second;  // single-bit masks
    // The bits may come in either order: min and max serve the expander, while first and second
    // keep the roles that patterns refer to.
    PairBits(int64_t b1, int64_t b2)
        : index{(uint64_t(1) << std::min(b1, b2)) - 1, (uint64_t(1) << std::max(b1, b2)) - 1},
          first(uint64_t(1) << b1),
          second(uint64_t(1) << b2) {}
    // For bits (0, 3), pattern 2 gives mask 1 and pattern 1 gives mask 8.
    uint64_t pattern(uint64_t p) const { return ((p >> 1) & 1 ? first : 0) | (p & 1 ? second : 0); }
};

}  // namespace

ErrorCode apply_pattern_phase_2q(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                                 const int64_t* second, int64_t t, uint64_t pattern, int64_t p, const Coeff* phase) {
    return launch_over_sets(state, work, 2, t, p, 1, [&](auto* amp, auto rows, const GroupPlan& plan, int64_t k) {
        const PairBits pb(first[k], second[k]);
        return group_kernel_for<pattern_phase_kernel>(amp, rows, plan, pb.index, pb.pattern(pattern),
                                                      phase[value_index(p, k)]);
    });
}

ErrorCode apply_pair_matrix_2q(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                               const int64_t* second, int64_t t, uint64_t a, uint64_t b, int64_t p,
                               const Matrix2x2* m) {
    return launch_over_sets(state, work, 2, t, p, 1, [&](auto* amp, auto rows, const GroupPlan& plan, int64_t k) {
        const PairBits pb(first[k], second[k]);
        const Matrix2x2& mk = m[value_index(p, k)];
        // With a = 2 and b = 3 the first bit reads 1 in both members, so it acts as a control and
        // the matrix works on the second bit.
        const uint64_t pa = pb.pattern(a), pbits = pb.pattern(b);
        const auto items = group_kernel_for<pair_matrix_kernel>(amp, rows, plan, pb.index, pa, pbits, mk);
        // The kernel and the image get the same matrix and masks, so both describe one update;
        // they must be changed together.
        return pair_launch(state, items, amp, rows, plan, pb.index, pb.first | pb.second, pa, pbits, MatrixImage{mk});
    });
}

ErrorCode apply_parity_diagonal_2q(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                                   const int64_t* second, int64_t t, int64_t p, const Coeff* d_even,
                                   const Coeff* d_odd) {
    // Agreeing bits give a count of 0 or 2, which is even, and differing bits give 1. The length
    // and empty-state checks are made there too.
    return apply_parity_diagonal(state, work, first, second, t, p, d_even, d_odd);
}

ErrorCode apply_xx_yy_rotation(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                               const int64_t* second, int64_t t, int64_t p, const Coeff* cv, const Coeff* iv,
                               const Coeff* jv, bool xx) {
    // Launch 2k acts on the pair (00, 11) of pair k, launch 2k + 1 on (01, 10); they touch disjoint amplitudes.
    return launch_over_sets(state, work, 2, t, p, 2, [&](auto* amp, auto rows, const GroupPlan& plan, int64_t launch) {
        // Launch 5 is the odd launch of pair 2, so it handles (01, 10) there. Both launches of a
        // pair use the same parameter entry v.
        const int64_t k = launch / 2;
        const int64_t v = value_index(p, k);
        const PairBits pb(first[k], second[k]);
        const bool same_parity = launch % 2 == 0;
        // XX maps each basis state to its partner with factor +1, which gives -i s. YY has factor
        // -1 between 00 and 11, so only there the sign turns to +i s; between 01 and 10 it agrees
        // with XX.
        const Coeff w = same_parity ? (xx ? jv[v] : iv[v]) : jv[v];
        // Equal diagonal and equal off-diagonal entries make the result independent of which
        // member is called a.
        const Matrix2x2 m{cv[v], w, w, cv[v]};
        // Pattern 01 has only the second bit set and 10 only the first, so the odd launch pairs
        // these two masks.
        const uint64_t a = same_parity ? 0 : pb.second;
        const uint64_t b = same_parity ? (pb.first | pb.second) : pb.first;
        const auto items = group_kernel_for<pair_matrix_kernel>(amp, rows, plan, pb.index, a, b, m);
        return pair_launch(state, items, amp, rows, plan, pb.index, pb.first | pb.second, a, b, MatrixImage{m});
    });
}
