// Single-target gate operations and their kernels: matrix_1q_kernel, parity_diagonal_kernel, bit_phase_kernel.
#include "gates/single_target.hpp"

#include "device/bit_index.hpp"
#include "device/element_math.hpp"
#include "gates/gate_math.hpp"
#include "gates/gate_plan.hpp"

namespace {


// Pair numbers run over all rows: the bits of g from shift up choose the row, and the low shift
// bits are the column with the target bit taken out. With n = 3, shift is 2, so g = 7 is row 1
// with x = 3; for target bit 1 the zero goes in at that bit, giving columns 5 and 7.
template <class Amp, class Rows>
struct matrix_1q_kernel {
    Amp* state;
    Rows rows;
    int64_t pairs;
    int shift;  // n - 1: pairs per row = 2^shift
    int bit;
    Matrix2x2 m;
    DEVICE void operator()(int64_t g) const {
        // An index at or past pairs does nothing, so a range that overshoots the last pair cannot
        // write outside the state.
        if (g < pairs) span(g, 1);
    }
    DEVICE void run(int64_t first, int64_t count) const {
        // With target bit 0 the two members of a pair are neighbours, so first members lie two
        // apart and plain spans would be one pair long. The every-other form walks whole rows
        // instead.
        if (bit == 0) {
            run_rows_every_other(*this, first, count, pairs, uint64_t(1) << shift);
        } else {
            // First members stay consecutive only until the pair number carries into the target
            // bit. For bit 2, pairs 0 to 3 start at columns 0 to 3, and pair 4 jumps to column 8.
            run_stretches(*this, first, count, pairs, uint64_t(1) << bit);
        }
    }
    DEVICE Amp* first_of_pair(int64_t g) const {
        const uint64_t x = uint64_t(g) & ((uint64_t(1) << shift) - 1);
        return state + rows.base(g >> shift) + int64_t(insert_zero(x, (uint64_t(1) << bit) - 1));
    }
    // Needs g to g + count - 1 to lie in one stretch of 2^bit pairs; a longer span would run a0
    // into the amplitudes of a1.
    DEVICE void span(int64_t g, int64_t count) const {
        Amp* a0 = first_of_pair(g);
        // The target bit is 0 in a0's column, so the addition sets that bit without a carry.
        Amp* a1 = a0 + (int64_t(1) << bit);
        transform_span(a0, a1, count, m);
    }
    // Target bit 0: pair j of the span is (s[2j], s[2j + 1]).
    DEVICE void span_every_other(int64_t g, int64_t count) const {
        Amp* s = first_of_pair(g);
        transform_adjacent_span(s, count, m);
    }
};

// Index expander of one target bit: a zero bit inserted at it.
struct BitIndex {
    // Ones below the target bit, that is target - 1; it is 0 when the target is bit 0.
    uint64_t low_mask;
    DEVICE uint64_t operator()(uint64_t x) const { return insert_zero(x, low_mask); }
};

// d1 where an odd number of the selected bits is 1, d0 elsewhere; the amplitudes below the lowest
// selected bit share one parity.
template <class Amp, class Rows>
struct parity_diagonal_kernel {
    Amp* state;
    Rows rows;
    // Counts single amplitudes, not pairs, because a diagonal does not couple amplitudes. That is
    // why shift is n here and not n - 1.
    int64_t total;
    uint64_t col_mask;
    int shift;  // n
    uint64_t select_mask;
    Coeff d0, d1;
    DEVICE void operator()(int64_t g) const {
        if (g < total) span(g, 1);
    }
    DEVICE void run(int64_t first, int64_t count) const {
        const uint64_t stretch = lowest_bit(select_mask);
        // The cap at the row length keeps a span from crossing into the next row, whose base is
        // looked up separately.
        run_stretches(*this, first, count, total, stretch < col_mask + 1 ? stretch : col_mask + 1);
    }
    DEVICE void span(int64_t g, int64_t count) const {
        const int64_t row = g >> shift;
        const uint64_t col = uint64_t(g) & col_mask;
        // At most two bits are selected, so the count is 0, 1 or 2 and comparing with 1 tests for
        // odd. With select 1010 and column 1011 the count is 2, which gives d0. A mask of three
        // bits would break this test.
        const Coeff d = kd::popcount(col & select_mask) == 1 ? d1 : d0;
        Amp* s = state + rows.base(row) + int64_t(col);
        each_in_span(count, [&](int64_t j) { scale(s[j], d); }, s);
    }
};

// Visits one member of each pair, the one whose target bit has the wanted value, so half of the
// amplitudes are neither read nor written.
template <class Amp, class Rows>
struct bit_phase_kernel {
    Amp* state;
    Rows rows;
    int64_t pairs;
    int shift;  // n - 1
    uint64_t inner_mask;
    uint64_t low_mask;
    uint64_t value_bits;
    Coeff phase;
    DEVICE void operator()(int64_t g) const {
        if (g < pairs) span(g, 1);
    }
    DEVICE void run(int64_t first, int64_t count) const {
        if (low_mask == 0) {
            run_rows_every_other(*this, first, count, pairs, inner_mask + 1);
        } else {
            run_stretches(*this, first, count, pairs, low_mask + 1);
        }
    }
    DEVICE Amp* member(int64_t g) const {
        const uint64_t x = uint64_t(g) & inner_mask;
        // insert_zero leaves the target bit clear and value_bits then sets it if the value is 1.
        // For target bit 1 and x = 2 the column is 4, and 6 once value_bits = 2 is added.
        return state + rows.base(g >> shift) + int64_t(insert_zero(x, low_mask) | value_bits);
    }
    DEVICE void span(int64_t g, int64_t count) const {
        Amp* s = member(g);
        const Coeff p = phase;
        each_in_span(count, [&](int64_t j) { scale(s[j], p); }, s);
    }
    // Target bit 0: member j of the span is s[2j].
    DEVICE void span_every_other(int64_t g, int64_t count) const {
        Amp* s = member(g);
        const Coeff p = phase;
        each_in_span<2>(count, [&](int64_t j) { scale(s[2 * j], p); }, s);
    }
};

}  // namespace

ErrorCode apply_matrix_1q(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t t, int64_t p,
                          const Matrix2x2* m) {
    const Selection mode = selection_mode(t, p);
    // Tested before the empty state, so inconsistent list lengths are reported even when there are
    // no rows.
    if (mode == Selection::mismatch) return code::length_mismatch;
    if (mode == Selection::nothing || state.rows() == 0) return code::ok;
    const GroupPlan plan(state, 1);
    return launch_each(state, work, plan.items, launches_for(t), [&](auto* amp, auto rows, int64_t k) {
        const uint64_t target = uint64_t(1) << bits[k];
        const Matrix2x2& mk = m[value_index(p, k)];
        const auto items = kernel_for<matrix_1q_kernel>(amp, rows, plan.items, plan.shift, int(bits[k]), mk);
        // Describes the same update a second time as group geometry: the members are at offsets 0
        // and target, and the matrix is the one the kernel holds.
        return pair_launch(state, items, amp, rows, plan, BitIndex{target - 1}, target, 0, target, MatrixImage{mk});
    });
}

ErrorCode apply_parity_diagonal(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                                const int64_t* second, int64_t t, int64_t p, const Coeff* d0, const Coeff* d1) {
    const Selection mode = selection_mode(t, p);
    if (mode == Selection::mismatch) return code::length_mismatch;
    if (mode == Selection::nothing || state.rows() == 0) return code::ok;
    const int64_t total = state.primary.count;
    const int n = state.qubits();
    const uint64_t col_mask = state.primary.cols - 1;
    return launch_each(state, work, total, launches_for(t), [&](auto* amp, auto rows, int64_t k) {
        uint64_t select = uint64_t(1) << first[k];
        // Without a second bit the parity is simply the value of the first one.
        if (second != nullptr) select |= uint64_t(1) << second[k];
        const int64_t v = value_index(p, k);
        return kernel_for<parity_diagonal_kernel>(amp, rows, total, col_mask, n, select, d0[v], d1[v]);
    });
}

ErrorCode apply_diagonal_1q(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t t, int64_t p,
                            const Coeff* d0, const Coeff* d1) {
    // One selected bit is odd exactly when it is 1, so d0 and d1 fall on the values 0 and 1.
    return apply_parity_diagonal(state, work, bits, nullptr, t, p, d0, d1);
}

ErrorCode apply_bit_phase(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t t, int v,
                          int64_t p, const Coeff* phase) {
    const Selection mode = selection_mode(t, p);
    if (mode == Selection::mismatch) return code::length_mismatch;
    if (mode == Selection::nothing || state.rows() == 0) return code::ok;
    const int64_t pairs = state.primary.count / 2;
    const int shift = state.qubits() - 1;
    const uint64_t inner_mask = (uint64_t(1) << shift) - 1;
    return launch_each(state, work, pairs, launches_for(t), [&](auto* amp, auto rows, int64_t k) {
        const uint64_t low_mask = (uint64_t(1) << bits[k]) - 1;
        // v must be 0 or 1, since a larger value would set bits above the target.
        const uint64_t value_bits = uint64_t(v) << bits[k];
        return kernel_for<bit_phase_kernel>(amp, rows, pairs, shift, inner_mask, low_mask, value_bits,
                                            phase[value_index(p, k)]);
    });
}
