// Single-target gate operations and their kernels: matrix_1q_kernel (and its low-bit block form), parity_diagonal_kernel,
// bit_phase_kernel.
#include "gates/single_target.hpp"

#include "device/bit_index.hpp"
#include "device/element_math.hpp"
#include "gates/gate_math.hpp"
#include "gates/gate_plan.hpp"

namespace {


template <class Amp, class Rows>
struct matrix_1q_kernel {
    Amp* state;
    Rows rows;
    int64_t pairs;
    int shift;  // n - 1: pairs per row = 2^shift
    int bit;
    Matrix2x2 m;
    DEVICE void operator()(int64_t g) const {
        if (g < pairs) span(g, 1);
    }
    DEVICE void run(int64_t first, int64_t count) const {
        if (bit == 0) {
            run_rows_every_other(*this, first, count, pairs, uint64_t(1) << shift);
        } else {
            run_stretches(*this, first, count, pairs, uint64_t(1) << bit);
        }
    }
    DEVICE Amp* first_of_pair(int64_t g) const {
        const uint64_t x = uint64_t(g) & ((uint64_t(1) << shift) - 1);
        return state + rows.base(g >> shift) + int64_t(insert_zero(x, (uint64_t(1) << bit) - 1));
    }
    DEVICE void span(int64_t g, int64_t count) const {
        Amp* a0 = first_of_pair(g);
        Amp* a1 = a0 + (int64_t(1) << bit);
        const Matrix2x2 mat = m;
        each_in_span(count, [&](int64_t j) { gate_math::transform_pair(a0[j], a1[j], mat); }, a0, a1);
    }
    // Target bit 0: pair j of the span is (s[2j], s[2j + 1]).
    DEVICE void span_every_other(int64_t g, int64_t count) const {
        Amp* s = first_of_pair(g);
        const Matrix2x2 mat = m;
        each_in_span(count, [&](int64_t j) { gate_math::transform_pair(s[2 * j], s[2 * j + 1], mat); }, s, s + count);
    }
};

// Whether a pair over `bit` has both members in one 32-byte sector: one thread a pair then loads them in
// two instructions that each use half of the same sectors.
template <class Amp>
constexpr bool pair_within_sector(int bit) {
    return (int64_t(sizeof(Amp)) << bit) < 32;
}

// matrix_1q_kernel's device form for a target on the lowest index bits (pair_within_sector): block b
// takes 2^span_bits consecutive amplitudes of a row (two a thread; a whole row when it is shorter), loads
// them into shared memory lane by lane, and each thread then stores the image of its own amplitudes, in
// memory order, by the element-wise kernel's formula (gate_math::pair_image's rows) on the same inputs.
inline constexpr int low_span_bits = 9;
static_assert((int64_t(1) << low_span_bits) == 2 * threads_per_block);

template <class Amp, class Rows>
struct matrix_1q_low_kernel {
    static constexpr unsigned max_block_threads = threads_per_block;
    Amp* state;
    Rows rows;
    int span_bits;  // min(n, low_span_bits)
    int row_shift;  // n - span_bits: blocks a row = 2^row_shift
    int bit;
    Matrix2x2 m;

    static HOST_DEVICE Coeff* carve(kd::SharedAreas& s, int) { return s.take<Coeff>(int64_t(1) << low_span_bits); }
    static size_t shared_bytes(unsigned threads) { return kd::shared_bytes_for(carve, int(threads)); }

    DEVICE void operator()(kd::Block& b) const {
        kd::SharedAreas areas(b.shared<char>());
        Coeff* slot = carve(areas, b.size());
        const int64_t block = b.index();
        const int64_t within = block & ((int64_t(1) << row_shift) - 1);
        Amp* s = state + rows.base(block >> row_shift) + (within << span_bits);
        const int64_t count = int64_t(1) << span_bits;
        b.each_span(count, [&](int64_t first, int64_t length) {
            for (int64_t j = first; j < first + length; ++j) slot[j] = kd::widen(s[j]);
        });
        b.sync();
        const int64_t half = int64_t(1) << bit;
        const Matrix2x2 mat = m;
        b.each_span(count, [&](int64_t first, int64_t length) {
            for (int64_t j = first; j < first + length; ++j) {
                const Coeff a0 = slot[j & ~half];
                const Coeff a1 = slot[j | half];
                const Coeff out = (j & half) == 0 ? gate_math::row_times(mat.m00, mat.m01, a0, a1)
                                                  : gate_math::row_times(mat.m10, mat.m11, a0, a1);
                s[j] = kd::narrow<Amp>(out.re, out.im);
            }
        });
    }
};

// d1 where an odd number of the selected bits is 1, d0 elsewhere; the amplitudes below the lowest
// selected bit share one parity.
template <class Amp, class Rows>
struct parity_diagonal_kernel {
    Amp* state;
    Rows rows;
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
        run_stretches(*this, first, count, total, stretch < col_mask + 1 ? stretch : col_mask + 1);
    }
    DEVICE void span(int64_t g, int64_t count) const {
        const int64_t row = g >> shift;
        const uint64_t col = uint64_t(g) & col_mask;
        const Coeff d = kd::popcount(col & select_mask) == 1 ? d1 : d0;
        Amp* s = state + rows.base(row) + int64_t(col);
        each_in_span(count, [&](int64_t j) { scale(s[j], d); }, s);
    }
};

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
        each_in_span(count, [&](int64_t j) { scale(s[2 * j], p); }, s, s + count);
    }
};

}  // namespace

ErrorCode apply_matrix_1q(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t t, int64_t p,
                          const Matrix2x2* m) {
    const Selection mode = selection_mode(t, p);
    if (mode == Selection::mismatch) return code::length_mismatch;
    if (mode == Selection::nothing || state.rows() == 0) return code::ok;
    const int64_t pairs = state.primary.count / 2;
    const int n = state.qubits();
    const int span_bits = n < low_span_bits ? n : low_span_bits;
    const int64_t blocks = state.rows() << (n - span_bits);
    return with_state_layout(state, work, [&](auto* amp, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amp)>;
        return launch_repeated(launches_for(t), [&](int64_t k) {
            const int bit = int(bits[k]);
            const Matrix2x2& mk = m[value_index(p, k)];
            auto items = over_items(kernel_for<matrix_1q_kernel>(amp, rows, pairs, n - 1, bit, mk), pairs);
            // A pair within one sector takes the block form where a block's threads run as a device's do;
            // where they run in turn on the host (the plain cpu build), the element-wise run() loops over
            // the pairs directly and is faster there.
            if constexpr (kd::threads_in_turn) {
                return items;
            } else {
                const auto low = kernel_for<matrix_1q_low_kernel>(amp, rows, span_bits, n - span_bits, bit, mk);
                return either(pair_within_sector<Amp>(bit), over_blocks(low, blocks, threads_per_block), items);
            }
        });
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
        if (second != nullptr) select |= uint64_t(1) << second[k];
        const int64_t v = value_index(p, k);
        return kernel_for<parity_diagonal_kernel>(amp, rows, total, col_mask, n, select, d0[v], d1[v]);
    });
}

ErrorCode apply_diagonal_1q(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t t, int64_t p,
                            const Coeff* d0, const Coeff* d1) {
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
        const uint64_t value_bits = uint64_t(v) << bits[k];
        return kernel_for<bit_phase_kernel>(amp, rows, pairs, shift, inner_mask, low_mask, value_bits,
                                            phase[value_index(p, k)]);
    });
}
