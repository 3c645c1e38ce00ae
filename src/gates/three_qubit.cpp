// Three-qubit gate operations and their kernels: pattern_phase_3q_kernel, pattern_swap_3q_kernel.
#include "gates/three_qubit.hpp"

#include <algorithm>

#include "gates/gate_math.hpp"
#include "gates/gate_plan.hpp"

namespace {

using gate_math::insert_zero;

template <class Amp, class Rows>
struct pattern_phase_3q_kernel {
    Amp* state;
    Rows rows;
    int64_t items;
    int shift;  // n - 3
    uint64_t inner_mask;
    uint64_t low_mask, mid_mask, high_mask;
    uint64_t pattern_bits;
    Coeff phase;
    DEVICE void operator()(int64_t g) const {
        if (g >= items) return;
        const uint64_t z =
            insert_zero(insert_zero(insert_zero(uint64_t(g) & inner_mask, low_mask), mid_mask), high_mask);
        gate_math::scale(state[rows.base(g >> shift) + int64_t(z | pattern_bits)], phase);
    }
};

template <class Amp, class Rows>
struct pattern_swap_3q_kernel {
    Amp* state;
    Rows rows;
    int64_t items;
    int shift;  // n - 3
    uint64_t inner_mask;
    uint64_t low_mask, mid_mask, high_mask;
    uint64_t pattern_a_bits, pattern_b_bits;
    DEVICE void operator()(int64_t g) const {
        if (g >= items) return;
        const uint64_t z =
            insert_zero(insert_zero(insert_zero(uint64_t(g) & inner_mask, low_mask), mid_mask), high_mask);
        Amp* base = state + rows.base(g >> shift);
        const Amp a = base[z | pattern_a_bits];
        base[z | pattern_a_bits] = base[z | pattern_b_bits];
        base[z | pattern_b_bits] = a;
    }
};

// The index geometry of one bit triple.
struct TripleBits {
    uint64_t low_mask, mid_mask, high_mask;
    uint64_t first, second, third;
    TripleBits(int64_t b1, int64_t b2, int64_t b3) : first(uint64_t(1) << b1), second(uint64_t(1) << b2),
                                                      third(uint64_t(1) << b3) {
        int64_t s[3] = {b1, b2, b3};
        std::sort(s, s + 3);
        low_mask = (uint64_t(1) << s[0]) - 1;
        mid_mask = (uint64_t(1) << s[1]) - 1;
        high_mask = (uint64_t(1) << s[2]) - 1;
    }
    uint64_t pattern(uint64_t p) const {
        return ((p >> 2) & 1 ? first : 0) | ((p >> 1) & 1 ? second : 0) | (p & 1 ? third : 0);
    }
};

struct TriplePlan {
    int64_t items;
    int shift;
    uint64_t inner_mask;
    explicit TriplePlan(const DeviceArray& state)
        : items(state.primary.count / 8),
          shift(state.qubits() - 3),
          inner_mask((uint64_t(1) << (state.qubits() - 3)) - 1) {}
};

int64_t launches_for(int64_t t) { return t < 0 ? 1 : t; }

}  // namespace

ErrorCode apply_pattern_phase_3q(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                                 const int64_t* second, const int64_t* third, int64_t t, uint64_t pattern,
                                 int64_t p, const Coeff* phase) {
    const Selection mode = selection_mode(t, p);
    if (mode == Selection::mismatch) return code::length_mismatch;
    if (mode == Selection::nothing || state.rows() == 0) return code::ok;
    const TriplePlan plan(state);
    return launch_each(state, work, plan.items, launches_for(t), [&](auto* amp, auto rows, int64_t k) {
        const TripleBits tb(first[k], second[k], third[k]);
        return kernel_for<pattern_phase_3q_kernel>(amp, rows, plan.items, plan.shift, plan.inner_mask, tb.low_mask,
                                                   tb.mid_mask, tb.high_mask, tb.pattern(pattern),
                                                   phase[value_index(p, k)]);
    });
}

ErrorCode apply_pattern_swap_3q(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                                const int64_t* second, const int64_t* third, int64_t t, uint64_t a, uint64_t b) {
    const Selection mode = selection_mode(t, -1);
    if (mode == Selection::nothing || state.rows() == 0) return code::ok;
    const TriplePlan plan(state);
    return launch_each(state, work, plan.items, launches_for(t), [&](auto* amp, auto rows, int64_t k) {
        const TripleBits tb(first[k], second[k], third[k]);
        return kernel_for<pattern_swap_3q_kernel>(amp, rows, plan.items, plan.shift, plan.inner_mask, tb.low_mask,
                                                  tb.mid_mask, tb.high_mask, tb.pattern(a), tb.pattern(b));
    });
}
