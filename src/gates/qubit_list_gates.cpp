// Qubit-list gate operations and their kernels: pattern_phase_list_kernel, pair_matrix_list_kernel.
#include "gates/qubit_list_gates.hpp"

#include <algorithm>

#include "device/bit_index.hpp"
#include "gates/gate_math.hpp"
#include "gates/gate_plan.hpp"

namespace {

template <class Amp, class Rows>
struct pattern_phase_list_kernel {
    Amp* state;
    Rows rows;
    int64_t items;
    int shift;  // n - k
    uint64_t inner_mask;
    QubitList ascending;
    uint32_t k;
    uint64_t pattern_bits;
    Coeff phase;
    DEVICE void operator()(int64_t g) const {
        if (g >= items) return;
        const uint64_t x = expand_index(uint64_t(g) & inner_mask, ascending, k);
        gate_math::scale(state[rows.base(g >> shift) + int64_t(x | pattern_bits)], phase);
    }
};

template <class Amp, class Rows>
struct pair_matrix_list_kernel {
    Amp* state;
    Rows rows;
    int64_t items;
    int shift;  // n - k
    uint64_t inner_mask;
    QubitList ascending;
    uint32_t k;
    uint64_t pattern_a_bits, pattern_b_bits;
    Matrix2x2 m;
    DEVICE void operator()(int64_t g) const {
        if (g >= items) return;
        const uint64_t x = expand_index(uint64_t(g) & inner_mask, ascending, k);
        Amp* base = state + rows.base(g >> shift);
        gate_math::transform_pair(base[x | pattern_a_bits], base[x | pattern_b_bits], m);
    }
};

// Index bits of a k-bit pattern: bit k-1-i of the pattern goes to bits[i].
uint64_t pattern_bits_of(uint64_t pattern, const int64_t* bits, int64_t k) {
    uint64_t out = 0;
    for (int64_t i = 0; i < k; ++i) out |= ((pattern >> (k - 1 - i)) & 1) << bits[i];
    return out;
}

struct ListPlan {
    int64_t items;
    int shift;
    uint64_t inner_mask;
    QubitList ascending;
    ListPlan(const DeviceArray& state, const int64_t* bits, int64_t k)
        : items(state.primary.count >> k),
          shift(int(state.qubits() - k)),
          inner_mask((uint64_t(1) << (state.qubits() - k)) - 1),
          ascending(ascending_qubit_list(bits, k)) {}
};

}  // namespace

ErrorCode apply_pattern_phase_list(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t k,
                                   uint64_t pattern, Coeff phase) {
    if (state.rows() == 0) return code::ok;
    const ListPlan plan(state, bits, k);
    const uint64_t pb = pattern_bits_of(pattern, bits, k);
    return launch_each(state, work, plan.items, 1, [&](auto* amp, auto rows, int64_t) {
        return kernel_for<pattern_phase_list_kernel>(amp, rows, plan.items, plan.shift, plan.inner_mask,
                                                     plan.ascending, uint32_t(k), pb, phase);
    });
}

ErrorCode apply_pair_matrix_list(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t k,
                                 uint64_t a, uint64_t b, const Matrix2x2& m) {
    if (state.rows() == 0) return code::ok;
    const ListPlan plan(state, bits, k);
    const uint64_t pa = pattern_bits_of(a, bits, k);
    const uint64_t pb = pattern_bits_of(b, bits, k);
    return launch_each(state, work, plan.items, 1, [&](auto* amp, auto rows, int64_t) {
        return kernel_for<pair_matrix_list_kernel>(amp, rows, plan.items, plan.shift, plan.inner_mask,
                                                   plan.ascending, uint32_t(k), pa, pb, m);
    });
}
