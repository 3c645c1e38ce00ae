// Qubit-list gate operations: the pattern phase and the pair matrix on the group kernels, over a qubit list.
#include "gates/qubit_list_gates.hpp"

#include <algorithm>

#include "device/bit_index.hpp"
#include "gates/gate_plan.hpp"

namespace {

// Index expander of a qubit list: a zero bit inserted at each listed bit, lowest first.
struct ListIndex {
    QubitList ascending;
    uint32_t k;
    DEVICE uint64_t operator()(uint64_t x) const { return expand_index(x, ascending, k); }
    DEVICE uint64_t stretch() const { return k == 0 ? uint64_t(1) << 63 : uint64_t(1) << ascending.entries[0]; }
};

// Index bits of a k-bit pattern: bit k-1-i of the pattern goes to bits[i].
uint64_t pattern_bits_of(uint64_t pattern, const int64_t* bits, int64_t k) {
    uint64_t out = 0;
    for (int64_t i = 0; i < k; ++i) out |= ((pattern >> (k - 1 - i)) & 1) << bits[i];
    return out;
}

}  // namespace

ErrorCode apply_pattern_phase_list(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t k,
                                   uint64_t pattern, Coeff phase) {
    const ListIndex index{ascending_qubit_list(bits, k), uint32_t(k)};
    const uint64_t pb = pattern_bits_of(pattern, bits, k);
    // One set of k bits (t = -1) and one value (p = -1).
    return launch_over_sets(state, work, k, -1, -1, 1, [&](auto* amp, auto rows, const GroupPlan& plan, int64_t) {
        return group_kernel_for<pattern_phase_kernel>(amp, rows, plan, index, pb, phase);
    });
}

ErrorCode apply_pair_matrix_list(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t k,
                                 uint64_t a, uint64_t b, const Matrix2x2& m) {
    const ListIndex index{ascending_qubit_list(bits, k), uint32_t(k)};
    const uint64_t pa = pattern_bits_of(a, bits, k);
    const uint64_t pb = pattern_bits_of(b, bits, k);
    // One set of k bits (t = -1) and one value (p = -1).
    const uint64_t targets = pattern_bits_of((uint64_t(1) << k) - 1, bits, k);
    return launch_over_sets(state, work, k, -1, -1, 1, [&](auto* amp, auto rows, const GroupPlan& plan, int64_t) {
        const auto items = group_kernel_for<pair_matrix_kernel>(amp, rows, plan, index, pa, pb, m);
        return pair_launch(state, items, amp, rows, plan, index, targets, pa, pb, MatrixImage{m});
    });
}
