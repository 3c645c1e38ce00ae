// Single-target gate operations and their kernels: matrix_1q_kernel, parity_diagonal_kernel, bit_phase_kernel.
#include "gates/single_target.hpp"

#include "gates/gate_math.hpp"
#include "gates/gate_plan.hpp"

namespace {

using gate_math::insert_zero;

template <class Amp, class Rows>
struct matrix_1q_kernel {
    Amp* state;
    Rows rows;
    int64_t pairs;
    int shift;  // n - 1: pairs per row = 2^shift
    int bit;
    Matrix2x2 m;
    DEVICE void operator()(int64_t g) const {
        if (g >= pairs) return;
        const int64_t row = g >> shift;
        const uint64_t x = uint64_t(g) & ((uint64_t(1) << shift) - 1);
        const uint64_t i0 = insert_zero(x, (uint64_t(1) << bit) - 1);
        const uint64_t i1 = i0 | (uint64_t(1) << bit);
        Amp* base = state + rows.base(row);
        gate_math::transform_pair(base[i0], base[i1], m);
    }
};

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
        if (g >= total) return;
        const int64_t row = g >> shift;
        const uint64_t col = uint64_t(g) & col_mask;
        const Coeff d = kd::popcount(col & select_mask) == 1 ? d1 : d0;
        gate_math::scale(state[rows.base(row) + int64_t(col)], d);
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
        if (g >= pairs) return;
        const uint64_t x = uint64_t(g) & inner_mask;
        const uint64_t idx = insert_zero(x, low_mask) | value_bits;
        const int64_t row = g >> shift;
        gate_math::scale(state[rows.base(row) + int64_t(idx)], phase);
    }
};

}  // namespace

ErrorCode apply_matrix_1q(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t t, int64_t p,
                          const Matrix2x2* m) {
    const Selection mode = selection_mode(t, p);
    if (mode == Selection::mismatch) return code::length_mismatch;
    if (mode == Selection::nothing || state.rows() == 0) return code::ok;
    const int64_t pairs = state.primary.count / 2;
    const int shift = state.qubits() - 1;
    return launch_each(state, work, pairs, launches_for(t), [&](auto* amp, auto rows, int64_t k) {
        return kernel_for<matrix_1q_kernel>(amp, rows, pairs, shift, int(bits[k]), m[value_index(p, k)]);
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
