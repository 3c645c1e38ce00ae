// The gate families' operations: qubits to index bits, angles to matrices and phases, then the kernels.
#include "gates/gate_ops.hpp"

#include <cmath>

#include "gates/arbitrary_diagonal.hpp"
#include "gates/arbitrary_unitary.hpp"
#include "gates/gate_matrices.hpp"
#include "gates/gate_plan.hpp"
#include "gates/pauli_rotation.hpp"
#include "gates/qubit_list_gates.hpp"
#include "gates/single_target.hpp"
#include "gates/three_qubit.hpp"
#include "gates/two_qubit.hpp"

namespace gate_ops {
namespace {

namespace gm = gate_matrices;

// A selection's qubits as index bits; count as in PositionList (-1: one qubit at entry 0).
struct Bits {
    SmallList<int64_t> list;
    int64_t count = 0;
    const int64_t* data() const { return list.data(); }
};

Bits to_bits(const DeviceArray& state, const PositionList& q) {
    Bits b;
    b.count = q.count;
    b.list.resize(q.entries());
    for (int64_t i = 0; i < q.entries(); ++i) b.list[i] = q.data()[i];
    state.bit_order().to_bits(b.list.data(), q.entries());
    return b;
}

// A gate's values, one per angle of a list (count -1: one value for all targets).
template <class T>
struct Values {
    SmallList<T> list;
    int64_t count = -1;
    const T* data() const { return list.data(); }
};

template <class T>
Values<T> one_value(const T& v) {
    Values<T> out;
    out.list.resize(1);
    out.list[0] = v;
    return out;
}

template <class F>
auto build(const RealList& a, F f) {
    Values<decltype(f(0.0))> out;
    out.count = a.count;
    out.list.resize(a.entries());
    for (int64_t i = 0; i < a.entries(); ++i) out.list[i] = f(a.data()[i]);
    return out;
}

Values<Matrix2x2> build_u(const GateArgs& a) {
    Values<Matrix2x2> out;
    out.count = a.angle[0].count;
    out.list.resize(a.angle[0].entries());
    for (int64_t i = 0; i < a.angle[0].entries(); ++i) {
        out.list[i] = gm::u(a.angle[0].data()[i], a.angle[1].data()[i], a.angle[2].data()[i]);
    }
    return out;
}

Coeff half_turn_minus(double t) { return {std::cos(t / 2), -std::sin(t / 2)}; }
Coeff half_turn_plus(double t) { return {std::cos(t / 2), std::sin(t / 2)}; }

// ---- one target ---------------------------------------------------------------------------------------

ErrorCode matrix_on_targets(DeviceArray& s, const DeviceArray& w, const GateArgs& a, const Values<Matrix2x2>& m) {
    const Bits q = to_bits(s, a.q[0]);
    return apply_matrix_1q(s, w, q.data(), q.count, m.count, m.data());
}

ErrorCode phase_on_targets(DeviceArray& s, const DeviceArray& w, const GateArgs& a, int v, const Values<Coeff>& p) {
    const Bits q = to_bits(s, a.q[0]);
    return apply_bit_phase(s, w, q.data(), q.count, v, p.count, p.data());
}

// ---- pairs and triples --------------------------------------------------------------------------------

// Patterns a and b (bit 1: the first qubit, bit 0: the second), already oriented.
ErrorCode pair_matrix(DeviceArray& s, const DeviceArray& w, const GateArgs& g, uint64_t a, uint64_t b,
                      const Values<Matrix2x2>& m) {
    const Bits q0 = to_bits(s, g.q[0]), q1 = to_bits(s, g.q[1]);
    return apply_pair_matrix_2q(s, w, q0.data(), q1.data(), q0.count, a, b, m.count, m.data());
}

ErrorCode pair_phase(DeviceArray& s, const DeviceArray& w, const GateArgs& g, uint64_t pattern,
                     const Values<Coeff>& p) {
    const Bits q0 = to_bits(s, g.q[0]), q1 = to_bits(s, g.q[1]);
    return apply_pattern_phase_2q(s, w, q0.data(), q1.data(), q0.count, pattern, p.count, p.data());
}

// The control (first qubit) shows v and the target is acted on, in either bit order, so the patterns
// 2v and 2v + 1 need no orientation.
ErrorCode controlled_matrix(DeviceArray& s, const DeviceArray& w, const GateArgs& g, const Values<Matrix2x2>& m) {
    return pair_matrix(s, w, g, 2 * g.value[0], 2 * g.value[0] + 1, m);
}

ErrorCode subspace_matrix(DeviceArray& s, const DeviceArray& w, const GateArgs& g, const Values<Matrix2x2>& m) {
    const BitOrder order = s.bit_order();
    return pair_matrix(s, w, g, order.pattern(g.value[0], 2), order.pattern(g.value[1], 2), m);
}

ErrorCode rxx_or_ryy(DeviceArray& s, const DeviceArray& w, const GateArgs& g, bool xx) {
    const Values<Coeff> cv = build(g.angle[0], [](double t) { return Coeff{std::cos(t / 2), 0}; });
    const Values<Coeff> iv = build(g.angle[0], [](double t) { return Coeff{0, std::sin(t / 2)}; });
    const Values<Coeff> jv = build(g.angle[0], [](double t) { return Coeff{0, -std::sin(t / 2)}; });
    const Bits q0 = to_bits(s, g.q[0]), q1 = to_bits(s, g.q[1]);
    return apply_xx_yy_rotation(s, w, q0.data(), q1.data(), q0.count, g.angle[0].count, cv.data(), iv.data(),
                                jv.data(), xx);
}

ErrorCode triple_swap(DeviceArray& s, const DeviceArray& w, const GateArgs& g, uint64_t a, uint64_t b) {
    const Bits q0 = to_bits(s, g.q[0]), q1 = to_bits(s, g.q[1]), q2 = to_bits(s, g.q[2]);
    return apply_pattern_swap_3q(s, w, q0.data(), q1.data(), q2.data(), q0.count, a, b);
}

ErrorCode triple_phase(DeviceArray& s, const DeviceArray& w, const GateArgs& g, uint64_t pattern,
                       const Values<Coeff>& p) {
    const Bits q0 = to_bits(s, g.q[0]), q1 = to_bits(s, g.q[1]), q2 = to_bits(s, g.q[2]);
    return apply_pattern_phase_3q(s, w, q0.data(), q1.data(), q2.data(), q0.count, pattern, p.count, p.data());
}

// ---- qubit lists --------------------------------------------------------------------------------------

ErrorCode list_matrix(DeviceArray& s, const DeviceArray& w, const GateArgs& g, const Matrix2x2& m) {
    const Bits q = to_bits(s, g.q[0]);
    const int k = int(q.count);
    const BitOrder order = s.bit_order();
    return apply_pair_matrix_list(s, w, q.data(), k, order.pattern(g.value[0], k), order.pattern(g.value[1], k), m);
}

// The list's index bits by significance in an index over it (entry 0 the most significant).
Bits significance_bits(const DeviceArray& s, const PositionList& list) {
    Bits b;
    b.count = list.count;
    b.list.resize(list.count);
    s.bit_order().bits_most_significant_first(list.data(), list.count, b.list.data());
    return b;
}

// The forms whose first angle item may be a list, one value per target of q[0].
bool angles_per_target(GateForm f) {
    switch (f) {
        case GateForm::target_angle:
        case GateForm::target_angle_value:
        case GateForm::target_three_angles:
        case GateForm::pair_angle:
        case GateForm::pair_angle_value:
        case GateForm::pair_angle_pattern:
        case GateForm::pair_three_angles_value:
        case GateForm::pair_angle_subspace:
        case GateForm::pair_three_angles_subspace:
        case GateForm::triple_angle_pattern:
            return true;
        default:
            return false;
    }
}

}  // namespace

ErrorCode identity(const GateSpec&, DeviceArray&, const DeviceArray&, const GateArgs&) { return code::ok; }

ErrorCode fixed_matrix(const GateSpec& g, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return matrix_on_targets(s, w, a, one_value(g.matrix));
}

ErrorCode fixed_phase(const GateSpec& g, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return phase_on_targets(s, w, a, 1, one_value(g.phase));
}

ErrorCode rotation(const GateSpec& g, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return matrix_on_targets(s, w, a, build(a.angle[0], g.rotation));
}

ErrorCode rz(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    const Values<Coeff> d0 = build(a.angle[0], half_turn_minus), d1 = build(a.angle[0], half_turn_plus);
    const Bits q = to_bits(s, a.q[0]);
    return apply_diagonal_1q(s, w, q.data(), q.count, a.angle[0].count, d0.data(), d1.data());
}

ErrorCode phase(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return phase_on_targets(s, w, a, int(a.value[0]), build(a.angle[0], gm::expi));
}

ErrorCode u(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return matrix_on_targets(s, w, a, build_u(a));
}

ErrorCode given_matrix(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return matrix_on_targets(s, w, a, one_value(a.matrix));
}

ErrorCode controlled_fixed_matrix(const GateSpec& g, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return controlled_matrix(s, w, a, one_value(g.matrix));
}

ErrorCode controlled_fixed_phase(const GateSpec& g, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return pair_phase(s, w, a, 2 * a.value[0] + 1, one_value(g.phase));
}

ErrorCode controlled_rotation(const GateSpec& g, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return controlled_matrix(s, w, a, build(a.angle[0], g.rotation));
}

ErrorCode controlled_phase(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return pair_phase(s, w, a, s.bit_order().pattern(a.value[0], 2), build(a.angle[0], gm::expi));
}

ErrorCode controlled_u(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return controlled_matrix(s, w, a, build_u(a));
}

ErrorCode controlled_given_matrix(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return controlled_matrix(s, w, a, one_value(a.matrix));
}

ErrorCode swap(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    const BitOrder order = s.bit_order();
    return pair_matrix(s, w, a, order.pattern(1, 2), order.pattern(2, 2), one_value(gm::pauli_x));
}

ErrorCode rzz(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    const Values<Coeff> even = build(a.angle[0], half_turn_minus), odd = build(a.angle[0], half_turn_plus);
    const Bits q0 = to_bits(s, a.q[0]), q1 = to_bits(s, a.q[1]);
    return apply_parity_diagonal_2q(s, w, q0.data(), q1.data(), q0.count, a.angle[0].count, even.data(),
                                    odd.data());
}

ErrorCode rxx(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return rxx_or_ryy(s, w, a, true);
}

ErrorCode ryy(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return rxx_or_ryy(s, w, a, false);
}

ErrorCode subspace_rotation(const GateSpec& g, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return subspace_matrix(s, w, a, build(a.angle[0], g.rotation));
}

ErrorCode subspace_u(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return subspace_matrix(s, w, a, build_u(a));
}

ErrorCode subspace_given_matrix(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return subspace_matrix(s, w, a, one_value(a.matrix));
}

// ccx and ccz: the control value over the first two qubits follows the bit order; the target shows 0/1.
ErrorCode ccx(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    const uint64_t v = s.bit_order().pattern(a.value[0], 2);
    return triple_swap(s, w, a, 2 * v, 2 * v + 1);
}

ErrorCode ccz(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    const uint64_t v = s.bit_order().pattern(a.value[0], 2);
    return triple_phase(s, w, a, 2 * v + 1, one_value(Coeff{-1, 0}));
}

ErrorCode ccp(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return triple_phase(s, w, a, s.bit_order().pattern(a.value[0], 3), build(a.angle[0], gm::expi));
}

ErrorCode cswap(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return triple_swap(s, w, a, 4 * a.value[0] + 1, 4 * a.value[0] + 2);
}

// The last listed qubit is the target; the control value over the others follows the bit order.
ErrorCode multi_controlled_x(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    const Bits q = to_bits(s, a.q[0]);
    const int k = int(q.count);
    const uint64_t v = s.bit_order().pattern(a.value[0], k - 1);
    return apply_pair_matrix_list(s, w, q.data(), k, 2 * v, 2 * v + 1, gm::pauli_x);
}

ErrorCode multi_controlled_z(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    const Bits q = to_bits(s, a.q[0]);
    const int k = int(q.count);
    const uint64_t v = s.bit_order().pattern(a.value[0], k - 1);
    return apply_pattern_phase_list(s, w, q.data(), k, 2 * v + 1, Coeff{-1, 0});
}

ErrorCode multi_controlled_phase(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    const Bits q = to_bits(s, a.q[0]);
    const int k = int(q.count);
    return apply_pattern_phase_list(s, w, q.data(), k, s.bit_order().pattern(a.value[0], k),
                                    gm::expi(a.angle[0].value));
}

ErrorCode list_subspace_rotation(const GateSpec& g, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return list_matrix(s, w, a, g.rotation(a.angle[0].value));
}

ErrorCode list_subspace_u(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return list_matrix(s, w, a, gm::u(a.angle[0].value, a.angle[1].value, a.angle[2].value));
}

ErrorCode list_subspace_given_matrix(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    return list_matrix(s, w, a, a.matrix);
}

ErrorCode pauli_rotation(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    const Bits bits = significance_bits(s, a.q[0]);
    uint64_t x = 0, y = 0, z = 0;
    for (int64_t i = 0; i < bits.count; ++i) {
        const uint64_t bit = uint64_t(1) << bits.data()[i];
        switch (a.pauli[i]) {
            case Pauli::X: x |= bit; break;
            case Pauli::Y: y |= bit; break;
            case Pauli::Z: z |= bit; break;
            case Pauli::I: break;
        }
    }
    const double theta = a.angle[0].value;
    return apply_pauli_rotation(s, w, x, y, z, std::sin(theta / 2), std::cos(theta / 2));
}

ErrorCode arbitrary_diagonal(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    const Bits bits = significance_bits(s, a.q[0]);
    return apply_arbitrary_diagonal(s, w, bits.data(), bits.count, a.coefficients);
}

ErrorCode arbitrary_unitary(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a) {
    const Bits bits = significance_bits(s, a.q[0]);
    return apply_arbitrary_unitary(s, w, bits.data(), bits.count, a.coefficients);
}

}  // namespace gate_ops

ErrorCode check_gate(const GateSpec& g, const GateArgs& a) {
    if (gate_ops::angles_per_target(g.form) && selection_mode(a.q[0].count, a.angle[0].count) == Selection::mismatch) {
        return code::length_mismatch;
    }
    return code::ok;
}
