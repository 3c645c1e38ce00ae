// Three-qubit gate operations over bit triples: the pattern phase on the group kernel, and pattern_swap_kernel.
#include "gates/three_qubit.hpp"

#include <algorithm>

#include "device/bit_index.hpp"
#include "gates/gate_plan.hpp"

namespace {


// Exchanges the members of every group whose target bits read pattern_a_bits and pattern_b_bits; only
// bit triples use it (ccx, cswap).
template <class Amp, class Rows, class Index>
struct pattern_swap_kernel {
    Amp* state;
    Rows rows;
    GroupPlan plan;
    Index index;
    // Index masks already placed at the target bits, not 3-bit patterns.
    uint64_t pattern_a_bits, pattern_b_bits;
    DEVICE void operator()(int64_t g) const {
        if (g < plan.items) span(g, 1);
    }
    DEVICE void run(int64_t first, int64_t count) const {
        // Cut where the group bases stop being consecutive, so that span can step through both
        // members with one j.
        run_stretches(*this, first, count, plan.items, group_stretch(plan, index));
    }
    DEVICE void span(int64_t g, int64_t count) const {
        Amp* base = group_base(state, rows, plan, index, g);
        // The base has zeros at all three target bits, so adding a pattern only fills those bits
        // in.
        Amp* a = base + pattern_a_bits;
        Amp* b = base + pattern_b_bits;
        each_in_span(count, [&](int64_t j) {
            // The amplitudes are copied whole with no arithmetic, so their bits are preserved
            // exactly.
            const Amp t = a[j];
            a[j] = b[j];
            b[j] = t;
        }, a, b);
    }
};

// Index expander of one bit triple: a zero bit inserted at each, lowest first.
struct TripleIndex {
    uint64_t low_mask, mid_mask, high_mask;
    DEVICE uint64_t operator()(uint64_t x) const {
        // Each mask refers to positions in the finished index, so the lowest zero must go in
        // first; a later, lower insertion would shift the higher ones. For bits 0, 2 and 3, x = 3
        // becomes 6, then 10, then 18 (10010), which is clear at all three.
        return insert_zero(insert_zero(insert_zero(x, low_mask), mid_mask), high_mask);
    }
    DEVICE uint64_t stretch() const { return low_mask + 1; }
};

// The index geometry of one bit triple.
struct TripleBits {
    TripleIndex index;
    uint64_t first, second, third;
    TripleBits(int64_t b1, int64_t b2, int64_t b3) : first(uint64_t(1) << b1), second(uint64_t(1) << b2),
                                                      third(uint64_t(1) << b3) {
        // Only this copy is sorted, for the expander. The masks first, second and third keep the
        // caller's order, which decides the pattern bit each one stands for.
        int64_t s[3] = {b1, b2, b3};
        std::sort(s, s + 3);
        index = {(uint64_t(1) << s[0]) - 1, (uint64_t(1) << s[1]) - 1, (uint64_t(1) << s[2]) - 1};
    }
    uint64_t pattern(uint64_t p) const {
        // For bits (5, 3, 0), pattern 5 (101) takes first and third: 32 + 1 = 33.
        return ((p >> 2) & 1 ? first : 0) | ((p >> 1) & 1 ? second : 0) | (p & 1 ? third : 0);
    }
};

}  // namespace

ErrorCode apply_pattern_phase_3q(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                                 const int64_t* second, const int64_t* third, int64_t t, uint64_t pattern,
                                 int64_t p, const Coeff* phase) {
    // Three bits are fixed per group, and each triple takes one launch.
    return launch_over_sets(state, work, 3, t, p, 1, [&](auto* amp, auto rows, const GroupPlan& plan, int64_t k) {
        const TripleBits tb(first[k], second[k], third[k]);
        return group_kernel_for<pattern_phase_kernel>(amp, rows, plan, tb.index, tb.pattern(pattern),
                                                      phase[value_index(p, k)]);
    });
}

ErrorCode apply_pattern_swap_3q(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                                const int64_t* second, const int64_t* third, int64_t t, uint64_t a, uint64_t b) {
    // The value count is -1 because an exchange has no parameters per triple.
    return launch_over_sets(state, work, 3, t, -1, 1, [&](auto* amp, auto rows, const GroupPlan& plan, int64_t k) {
        const TripleBits tb(first[k], second[k], third[k]);
        const uint64_t pa = tb.pattern(a), pb = tb.pattern(b);
        const auto items = group_kernel_for<pattern_swap_kernel>(amp, rows, plan, tb.index, pa, pb);
        // The mask covers all three bits, including those that read the same in a and b and so act
        // as controls.
        return pair_launch(state, items, amp, rows, plan, tb.index, tb.first | tb.second | tb.third, pa, pb,
                           SwapImage{});
    });
}
