// The gate families' operations: qubits to index bits, angles to matrices and phases, then the kernels.
#include "gates/gate_ops.hpp"

#include <cmath>

#include "gates/arbitrary_diagonal.hpp"
#include "gates/arbitrary_unitary.hpp"
#include "gates/gate_matrices.hpp"
#include "gates/gate_plan.hpp"
#include "device/qubit_list.hpp"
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
    // The list holds entries() elements while count may be -1, so count says how to launch and
    // must not be used as the list's length.
    SmallList<int64_t> list;
    int64_t count = 0;
    const int64_t* data() const { return list.data(); }
};

// Copies the caller's qubit numbers, then lets the state's bit order rewrite them in place. Entry
// order is kept, so entry k of several selections still belongs to the same gate.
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
    // The count keeps its default of -1, which marks the single entry as shared by all targets;
    // setting it to 1 would turn it into a list to be matched against the targets.
    Values<T> out;
    out.list.resize(1);
    out.list[0] = v;
    return out;
}

// The element type is whatever f returns for a double; decltype finds it without calling f. The
// count is copied as it is, so a single angle (-1) stays one shared value and a list stays one
// value per target.
template <class F>
auto build(const RealList& a, F f) {
    Values<decltype(f(0.0))> out;
    out.count = a.count;
    out.list.resize(a.entries());
    for (int64_t i = 0; i < a.entries(); ++i) out.list[i] = f(a.data()[i]);
    return out;
}

// One length, that of angle[0], drives the reads of all three lists. This relies on the equal
// counts that the three-angle reading step checks; a shorter φ or λ list would be read past its
// end.
Values<Matrix2x2> build_u(const GateArgs& a) {
    Values<Matrix2x2> out;
    out.count = a.angle[0].count;
    out.list.resize(a.angle[0].entries());
    for (int64_t i = 0; i < a.angle[0].entries(); ++i) {
        out.list[i] = gm::u(a.angle[0].data()[i], a.angle[1].data()[i], a.angle[2].data()[i]);
    }
    return out;
}

// These two are the diagonal entries of gate_matrices::rz, cos(t/2) ∓ i·sin(t/2), kept as separate
// phases so that rz and rzz can multiply amplitudes without a full 2x2 product.
Coeff half_turn_minus(double t) { return {std::cos(t / 2), -std::sin(t / 2)}; }
Coeff half_turn_plus(double t) { return {std::cos(t / 2), std::sin(t / 2)}; }

// The targets a call acts on, in launch order, with the index of each one's value (as the launches of
// its stand-alone kernels go).
template <class F>
void for_each_target(int64_t t, int64_t p, F&& f) {
    // An empty selection or a mismatch records nothing, and no error leaves this function;
    // check_gate is what turns a mismatch of angles and targets into length_mismatch.
    const Selection mode = selection_mode(t, p);
    if (mode == Selection::nothing || mode == Selection::mismatch) return;
    for (int64_t k = 0; k < launches_for(t); ++k) f(k, value_index(p, k));
}

// Index bits of a pattern over a pair or triple: bit j (from the top) of the pattern for the j-th bit.
uint64_t pair_pattern(uint64_t p, int64_t b1, int64_t b2) {
    // Example: p = 2 (binary 10) with b1 = 0 and b2 = 3 gives 1, since the first bit's digit is 1
    // and the second's is 0. The order of the arguments decides the digits, not which index bit is
    // higher.
    return ((p >> 1) & 1) << b1 | (p & 1) << b2;
}
// Example: p = 6 (binary 110) with bits 4, 0 and 2 gives 16 + 1 = 17.
uint64_t triple_pattern(uint64_t p, int64_t b1, int64_t b2, int64_t b3) {
    return ((p >> 2) & 1) << b1 | ((p >> 1) & 1) << b2 | (p & 1) << b3;
}
// Index bits of a k-bit pattern over a list: bit k-1-i of the pattern goes to bits[i].
uint64_t list_pattern(uint64_t p, const int64_t* bits, int64_t k) {
    // Example: k = 3, p = 5 (binary 101) and bits {2, 0, 4} give 4 + 16 = 20. Digits of p above
    // the low k are ignored.
    uint64_t out = 0;
    for (int64_t i = 0; i < k; ++i) out |= ((p >> (k - 1 - i)) & 1) << bits[i];
    return out;
}

// The group is the mask of all index bits the gate looks at, and a and b are two values within
// that mask. The first row and column of m belong to a, the second to b, so exchanging a and b
// changes the gate unless m is symmetric under that exchange.
TileUpdate pair_update(uint64_t group, uint64_t a, uint64_t b, const Matrix2x2& m) {
    TileUpdate u{UpdateKind::pair_matrix};
    u.group = group;
    u.a = a;
    u.b = b;
    u.m = m;
    return u;
}
// Here a is the one value within the group mask whose amplitudes take the phase; it must have no
// bit outside the mask.
TileUpdate phase_update(uint64_t group, uint64_t a, Coeff phase) {
    TileUpdate u{UpdateKind::member_phase};
    u.group = group;
    u.a = a;
    u.phase = phase;
    return u;
}

// ---- one target ---------------------------------------------------------------------------------------

ErrorCode matrix_on_targets(DeviceArray& s, const DeviceArray& w, const GateArgs& a, const Values<Matrix2x2>& m,
                            TileRecorder* rec) {
    const Bits q = to_bits(s, a.q[0]);
    // The operations below share this split: without a recorder the kernel runs at once on the
    // state, and with one the same targets and values are appended as tile updates while the
    // amplitudes stay untouched. Both paths must describe the same gate, so a change to one needs
    // the same change in the other.
    if (rec == nullptr) return apply_matrix_1q(s, w, q.data(), q.count, m.count, m.data());
    for_each_target(q.count, m.count, [&](int64_t k, int64_t v) {
        const uint64_t bit = uint64_t(1) << q.data()[k];
        // For a target on index bit 3 this records group 8 with a = 0 and b = 8: the amplitudes
        // with the bit clear and set form the pair.
        rec->updates.push_back(pair_update(bit, 0, bit, m.data()[v]));
    });
    return code::ok;
}

// The value v must be 0 or 1. Shifted to the target's position it gives 0 or the target's own bit;
// a larger v would set a bit outside the group mask.
ErrorCode phase_on_targets(DeviceArray& s, const DeviceArray& w, const GateArgs& a, int v, const Values<Coeff>& p,
                           TileRecorder* rec) {
    const Bits q = to_bits(s, a.q[0]);
    if (rec == nullptr) return apply_bit_phase(s, w, q.data(), q.count, v, p.count, p.data());
    for_each_target(q.count, p.count, [&](int64_t k, int64_t i) {
        // On index bit 3, v = 1 records a = 8 and v = 0 records a = 0, both with group 8.
        rec->updates.push_back(phase_update(uint64_t(1) << q.data()[k], uint64_t(v) << q.data()[k], p.data()[i]));
    });
    return code::ok;
}

// d1 where an odd number of the selected bits (one target, or a pair) is 1, d0 elsewhere.
void record_parity(TileRecorder* rec, const Bits& first, const Bits* second, const Values<Coeff>& d0,
                   const Values<Coeff>& d1) {
    // The loop follows the first selection's count and d0's count, so the second selection and d1
    // must have the same counts. The callers build d0 and d1 from one angle list, and the reading
    // step checks that the selections match.
    for_each_target(first.count, d0.count, [&](int64_t k, int64_t v) {
        TileUpdate u{UpdateKind::parity_phase};
        u.select = uint64_t(1) << first.data()[k];
        // With one selected bit, odd parity simply means that the target is 1; with two, it means
        // that the bits differ. The same update kind therefore serves both rz and rzz.
        if (second != nullptr) u.select |= uint64_t(1) << second->data()[k];
        u.phase = d0.data()[v];
        u.odd = d1.data()[v];
        rec->updates.push_back(u);
    });
}

// ---- pairs and triples --------------------------------------------------------------------------------

// Patterns a and b (bit 1: the first qubit, bit 0: the second), already oriented.
ErrorCode pair_matrix(DeviceArray& s, const DeviceArray& w, const GateArgs& g, uint64_t a, uint64_t b,
                      const Values<Matrix2x2>& m, TileRecorder* rec) {
    const Bits q0 = to_bits(s, g.q[0]), q1 = to_bits(s, g.q[1]);
    if (rec == nullptr) return apply_pair_matrix_2q(s, w, q0.data(), q1.data(), q0.count, a, b, m.count, m.data());
    // Only q0's count is used, and q1 is read at the same k. That holds because the selections of
    // one gate have equal counts.
    for_each_target(q0.count, m.count, [&](int64_t k, int64_t v) {
        const int64_t b1 = q0.data()[k], b2 = q1.data()[k];
        // Example: a control on index bit 3 and a target on bit 0 with patterns 2 and 3 give group
        // 9, a = 8 and b = 9.
        rec->updates.push_back(pair_update(uint64_t(1) << b1 | uint64_t(1) << b2, pair_pattern(a, b1, b2),
                                           pair_pattern(b, b1, b2), m.data()[v]));
    });
    return code::ok;
}

// The pattern must already be oriented, bit 1 for the first qubit as in pair_matrix; nothing here
// consults the bit order except to place the qubits.
ErrorCode pair_phase(DeviceArray& s, const DeviceArray& w, const GateArgs& g, uint64_t pattern,
                     const Values<Coeff>& p, TileRecorder* rec) {
    const Bits q0 = to_bits(s, g.q[0]), q1 = to_bits(s, g.q[1]);
    if (rec == nullptr) {
        return apply_pattern_phase_2q(s, w, q0.data(), q1.data(), q0.count, pattern, p.count, p.data());
    }
    for_each_target(q0.count, p.count, [&](int64_t k, int64_t v) {
        const int64_t b1 = q0.data()[k], b2 = q1.data()[k];
        rec->updates.push_back(
            phase_update(uint64_t(1) << b1 | uint64_t(1) << b2, pair_pattern(pattern, b1, b2), p.data()[v]));
    });
    return code::ok;
}

// The control (first qubit) shows v and the target is acted on, in either bit order, so the patterns
// 2v and 2v + 1 need no orientation.
ErrorCode controlled_matrix(DeviceArray& s, const DeviceArray& w, const GateArgs& g, const Values<Matrix2x2>& m,
                            TileRecorder* rec) {
    // A control value of 1 gives patterns 2 and 3, and 0 gives patterns 0 and 1. The value must be
    // a single bit, otherwise the patterns would leave the two-bit range.
    return pair_matrix(s, w, g, 2 * g.value[0], 2 * g.value[0] + 1, m, rec);
}

ErrorCode subspace_matrix(DeviceArray& s, const DeviceArray& w, const GateArgs& g, const Values<Matrix2x2>& m,
                          TileRecorder* rec) {
    // Both basis states are values over the pair as the caller wrote them, so each is oriented
    // before pair_matrix, which expects the first qubit in bit 1. Their roles stay as given:
    // g.value[0] goes with the matrix's first row.
    const BitOrder order = s.bit_order();
    return pair_matrix(s, w, g, order.pattern(g.value[0], 2), order.pattern(g.value[1], 2), m, rec);
}

ErrorCode rxx_or_ryy(DeviceArray& s, const DeviceArray& w, const GateArgs& g, bool xx, TileRecorder* rec) {
    // The three lists are the parts of the rotation: cv the real diagonal, iv = +i·sin(t/2) and jv
    // = -i·sin(t/2) the possible off-diagonal entries. Each inherits the angle list's count, so
    // one index v fits them all.
    const Values<Coeff> cv = build(g.angle[0], [](double t) { return Coeff{std::cos(t / 2), 0}; });
    const Values<Coeff> iv = build(g.angle[0], [](double t) { return Coeff{0, std::sin(t / 2)}; });
    const Values<Coeff> jv = build(g.angle[0], [](double t) { return Coeff{0, -std::sin(t / 2)}; });
    const Bits q0 = to_bits(s, g.q[0]), q1 = to_bits(s, g.q[1]);
    if (rec == nullptr) {
        return apply_xx_yy_rotation(s, w, q0.data(), q1.data(), q0.count, g.angle[0].count, cv.data(), iv.data(),
                                    jv.data(), xx);
    }
    // As the stand-alone launches go: the pair (00, 11) of each bit pair, then its pair (01, 10).
    for_each_target(q0.count, g.angle[0].count, [&](int64_t k, int64_t v) {
        const uint64_t first = uint64_t(1) << q0.data()[k], second = uint64_t(1) << q1.data()[k];
        // The two gates differ only here: on the pair (00, 11) the xx rotation takes -i·sin(t/2)
        // and the yy rotation +i·sin(t/2). On (01, 10) both take -i·sin(t/2).
        const Coeff same = xx ? jv.data()[v] : iv.data()[v];
        rec->updates.push_back(pair_update(first | second, 0, first | second,
                                           Matrix2x2{cv.data()[v], same, same, cv.data()[v]}));
        // Each gate needs both updates. They share the group mask but touch disjoint amplitudes:
        // with the first qubit on bit 3 and the second on bit 0, the earlier update pairs 0 with 9
        // and this one pairs 1 with 8.
        rec->updates.push_back(pair_update(first | second, second, first,
                                           Matrix2x2{cv.data()[v], jv.data()[v], jv.data()[v], cv.data()[v]}));
    });
    return code::ok;
}

ErrorCode triple_swap(DeviceArray& s, const DeviceArray& w, const GateArgs& g, uint64_t a, uint64_t b,
                      TileRecorder* rec) {
    const Bits q0 = to_bits(s, g.q[0]), q1 = to_bits(s, g.q[1]), q2 = to_bits(s, g.q[2]);
    if (rec == nullptr) return apply_pattern_swap_3q(s, w, q0.data(), q1.data(), q2.data(), q0.count, a, b);
    // A swap has no per-target value, so the count -1 is passed and the value index is left
    // unused.
    for_each_target(q0.count, -1, [&](int64_t k, int64_t) {
        const int64_t b1 = q0.data()[k], b2 = q1.data()[k], b3 = q2.data()[k];
        TileUpdate u{UpdateKind::member_swap};
        u.group = uint64_t(1) << b1 | uint64_t(1) << b2 | uint64_t(1) << b3;
        u.a = triple_pattern(a, b1, b2, b3);
        u.b = triple_pattern(b, b1, b2, b3);
        rec->updates.push_back(u);
    });
    return code::ok;
}

// The pattern is expected with the first qubit in bit 2 and the third in bit 0. Callers orient the
// part of it that comes from the caller's value before the call.
ErrorCode triple_phase(DeviceArray& s, const DeviceArray& w, const GateArgs& g, uint64_t pattern,
                       const Values<Coeff>& p, TileRecorder* rec) {
    const Bits q0 = to_bits(s, g.q[0]), q1 = to_bits(s, g.q[1]), q2 = to_bits(s, g.q[2]);
    if (rec == nullptr) {
        return apply_pattern_phase_3q(s, w, q0.data(), q1.data(), q2.data(), q0.count, pattern, p.count, p.data());
    }
    for_each_target(q0.count, p.count, [&](int64_t k, int64_t v) {
        const int64_t b1 = q0.data()[k], b2 = q1.data()[k], b3 = q2.data()[k];
        rec->updates.push_back(phase_update(uint64_t(1) << b1 | uint64_t(1) << b2 | uint64_t(1) << b3,
                                            triple_pattern(pattern, b1, b2, b3), p.data()[v]));
    });
    return code::ok;
}

// ---- qubit lists --------------------------------------------------------------------------------------

ErrorCode list_pair_matrix(DeviceArray& s, const DeviceArray& w, const Bits& q, uint64_t a, uint64_t b,
                           const Matrix2x2& m, TileRecorder* rec) {
    // A qubit list is one set for one gate, so its count is the number of qubits k and a single
    // update is recorded, with no loop over targets. The patterns have their digits in list order:
    // the last listed qubit is bit 0.
    const int k = int(q.count);
    if (rec == nullptr) return apply_pair_matrix_list(s, w, q.data(), k, a, b, m);
    rec->updates.push_back(pair_update(bit_mask(q.data(), k), list_pattern(a, q.data(), k),
                                       list_pattern(b, q.data(), k), m));
    return code::ok;
}

// The amplitudes that take the phase match the pattern on all k listed bits. An all-ones pattern
// makes a equal to the group mask.
ErrorCode list_phase(DeviceArray& s, const DeviceArray& w, const Bits& q, uint64_t pattern, Coeff phase,
                     TileRecorder* rec) {
    const int k = int(q.count);
    if (rec == nullptr) return apply_pattern_phase_list(s, w, q.data(), k, pattern, phase);
    rec->updates.push_back(phase_update(bit_mask(q.data(), k), list_pattern(pattern, q.data(), k), phase));
    return code::ok;
}

ErrorCode list_matrix(DeviceArray& s, const DeviceArray& w, const GateArgs& g, const Matrix2x2& m,
                      TileRecorder* rec) {
    const Bits q = to_bits(s, g.q[0]);
    const int k = int(q.count);
    // The two basis states are oriented here, over the full k bits, because list_pair_matrix
    // places the digits in list order and does not look at the bit order itself.
    const BitOrder order = s.bit_order();
    return list_pair_matrix(s, w, q, order.pattern(g.value[0], k), order.pattern(g.value[1], k), m, rec);
}

// The list's index bits by significance in an index over it (entry 0 the most significant).
Bits significance_bits(const DeviceArray& s, const PositionList& list) {
    // Unlike to_bits, this orders the bits by their weight in an index over the list, which is
    // what a Pauli string or a coefficient array is addressed by. It sizes the result by count
    // rather than entries(), so it needs a real list and not a single qubit with count -1.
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

// Succeeds without recording an update or marking the gate as refused, so in a plan it adds no
// step and does not force a run of its own.
ErrorCode identity(const GateSpec&, DeviceArray&, const DeviceArray&, const GateArgs&, TileRecorder*) { return code::ok; }

ErrorCode fixed_matrix(const GateSpec& g, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    return matrix_on_targets(s, w, a, one_value(g.matrix), rec);
}

ErrorCode fixed_phase(const GateSpec& g, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    // The 1 selects the amplitudes whose target bit is set; those with the bit clear are left
    // unchanged.
    return phase_on_targets(s, w, a, 1, one_value(g.phase), rec);
}

ErrorCode rotation(const GateSpec& g, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    // The row's rotation is called once for each angle, so an angle list yields one matrix per
    // target and a single angle one shared matrix.
    return matrix_on_targets(s, w, a, build(a.angle[0], g.rotation), rec);
}

ErrorCode rz(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    // The diagonal form replaces the matrix that gate_matrices::rz would give: d0 goes to
    // amplitudes with the target bit 0 and d1 to those with 1.
    const Values<Coeff> d0 = build(a.angle[0], half_turn_minus), d1 = build(a.angle[0], half_turn_plus);
    const Bits q = to_bits(s, a.q[0]);
    if (rec == nullptr) return apply_diagonal_1q(s, w, q.data(), q.count, a.angle[0].count, d0.data(), d1.data());
    record_parity(rec, q, nullptr, d0, d1);
    return code::ok;
}

ErrorCode phase(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    return phase_on_targets(s, w, a, int(a.value[0]), build(a.angle[0], gm::expi), rec);
}

ErrorCode u(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    return matrix_on_targets(s, w, a, build_u(a), rec);
}

ErrorCode given_matrix(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    return matrix_on_targets(s, w, a, one_value(a.matrix), rec);
}

ErrorCode controlled_fixed_matrix(const GateSpec& g, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    return controlled_matrix(s, w, a, one_value(g.matrix), rec);
}

ErrorCode controlled_fixed_phase(const GateSpec& g, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    // The phase falls on control = v and target = 1: pattern 3 for v = 1 and pattern 1 for v = 0.
    // As in controlled_matrix, the value covers the first qubit alone and needs no orientation.
    return pair_phase(s, w, a, 2 * a.value[0] + 1, one_value(g.phase), rec);
}

ErrorCode controlled_rotation(const GateSpec& g, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    return controlled_matrix(s, w, a, build(a.angle[0], g.rotation), rec);
}

ErrorCode controlled_phase(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    // Here the value spans both qubits, not just a control, so it has to pass through the bit
    // order before its digits are matched to the first and second qubit.
    return pair_phase(s, w, a, s.bit_order().pattern(a.value[0], 2), build(a.angle[0], gm::expi), rec);
}

ErrorCode controlled_u(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    return controlled_matrix(s, w, a, build_u(a), rec);
}

ErrorCode controlled_given_matrix(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    return controlled_matrix(s, w, a, one_value(a.matrix), rec);
}

ErrorCode swap(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    // Exchanging the amplitudes of 01 and 10 is a pauli_x on that pair; 00 and 11 are already
    // symmetric and stay untouched.
    const BitOrder order = s.bit_order();
    return pair_matrix(s, w, a, order.pattern(1, 2), order.pattern(2, 2), one_value(gm::pauli_x), rec);
}

ErrorCode rzz(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    // Equal bits (00, 11) take cos(t/2) - i·sin(t/2) and differing bits (01, 10) the conjugate, so
    // the parity of the two bits is all the kernel has to know.
    const Values<Coeff> even = build(a.angle[0], half_turn_minus), odd = build(a.angle[0], half_turn_plus);
    const Bits q0 = to_bits(s, a.q[0]), q1 = to_bits(s, a.q[1]);
    if (rec == nullptr) {
        return apply_parity_diagonal_2q(s, w, q0.data(), q1.data(), q0.count, a.angle[0].count, even.data(),
                                        odd.data());
    }
    record_parity(rec, q0, &q1, even, odd);
    return code::ok;
}

ErrorCode rxx(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    return rxx_or_ryy(s, w, a, true, rec);
}

ErrorCode ryy(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    return rxx_or_ryy(s, w, a, false, rec);
}

ErrorCode subspace_rotation(const GateSpec& g, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    return subspace_matrix(s, w, a, build(a.angle[0], g.rotation), rec);
}

ErrorCode subspace_u(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    return subspace_matrix(s, w, a, build_u(a), rec);
}

ErrorCode subspace_given_matrix(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    return subspace_matrix(s, w, a, one_value(a.matrix), rec);
}

// ccx and ccz: the control value over the first two qubits follows the bit order; the target shows 0/1.
ErrorCode ccx(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    const uint64_t v = s.bit_order().pattern(a.value[0], 2);
    // Only the two control digits were oriented; the target is appended below them as bit 0. With
    // v = 3 the swapped patterns are 6 and 7, and with v = 0 they are 0 and 1.
    return triple_swap(s, w, a, 2 * v, 2 * v + 1, rec);
}

ErrorCode ccz(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    const uint64_t v = s.bit_order().pattern(a.value[0], 2);
    // The sign flips only where the controls show v and the target is 1, pattern 7 for v = 3.
    // Including the target in the orientation would move it out of bit 0.
    return triple_phase(s, w, a, 2 * v + 1, one_value(Coeff{-1, 0}), rec);
}

ErrorCode ccp(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    // All three digits come from the caller's value, so the orientation covers three bits, in
    // contrast to ccz with its fixed target digit.
    return triple_phase(s, w, a, s.bit_order().pattern(a.value[0], 3), build(a.angle[0], gm::expi), rec);
}

ErrorCode cswap(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    // With control value 1 the patterns 5 (101) and 6 (110) are exchanged, with 0 the patterns 1
    // and 2. Interchanging the two swapped qubits only exchanges a and b, which leaves the swap
    // the same, so no orientation is needed.
    return triple_swap(s, w, a, 4 * a.value[0] + 1, 4 * a.value[0] + 2, rec);
}

// The last listed qubit is the target; the control value over the others follows the bit order.
ErrorCode multi_controlled_x(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    const Bits q = to_bits(s, a.q[0]);
    const int k = int(q.count);
    // The k - 1 control digits are oriented on their own, then shifted up by one to leave bit 0
    // for the target. For k = 4 and v = 7 the patterns are 14 and 15. The reading step requires at
    // least two qubits, so there is at least one control.
    const uint64_t v = s.bit_order().pattern(a.value[0], k - 1);
    return list_pair_matrix(s, w, q, 2 * v, 2 * v + 1, gm::pauli_x, rec);
}

ErrorCode multi_controlled_z(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    const Bits q = to_bits(s, a.q[0]);
    const int k = int(q.count);
    const uint64_t v = s.bit_order().pattern(a.value[0], k - 1);
    // One pattern is enough, since only target = 1 changes sign: for k = 3 and v = 3 it is 7.
    return list_phase(s, w, q, 2 * v + 1, Coeff{-1, 0}, rec);
}

ErrorCode multi_controlled_phase(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    const Bits q = to_bits(s, a.q[0]);
    const int k = int(q.count);
    // The pattern covers all k qubits, the last one included, so it is oriented over k bits and
    // not k - 1. The angle is read through value because the list forms take one real only.
    return list_phase(s, w, q, s.bit_order().pattern(a.value[0], k), gm::expi(a.angle[0].value), rec);
}

ErrorCode list_subspace_rotation(const GateSpec& g, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    return list_matrix(s, w, a, g.rotation(a.angle[0].value), rec);
}

ErrorCode list_subspace_u(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    // Each of the three angles is a single real, so one matrix is formed directly instead of going
    // through build_u and its lists.
    return list_matrix(s, w, a, gm::u(a.angle[0].value, a.angle[1].value, a.angle[2].value), rec);
}

ErrorCode list_subspace_given_matrix(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    return list_matrix(s, w, a, a.matrix, rec);
}

ErrorCode pauli_rotation(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    // A refusal is not a failure: the flag tells the planner to give the gate a group of its own,
    // and ok keeps the planning going. This check must come before the kernel call, since planning
    // leaves the state as it is.
    if (rec != nullptr) {  // no tile form: runs on its own
        rec->refused = true;
        return code::ok;
    }
    const Bits bits = significance_bits(s, a.q[0]);
    uint64_t x = 0, y = 0, z = 0;
    for (int64_t i = 0; i < bits.count; ++i) {
        const uint64_t bit = uint64_t(1) << bits.data()[i];
        // Letter i is digit i with the most significant first, so it belongs to entry i of
        // significance_bits; the list order from to_bits would not guarantee that match.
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

ErrorCode arbitrary_diagonal(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    if (rec != nullptr) {  // no tile form: runs on its own, taking what it needs
        rec->refused = true;
        // The needs are worked out from the number of listed qubits alone, without reading the
        // coefficients, so that the room can be reserved before any gate of the sequence writes.
        rec->needs = arbitrary_diagonal_needs(w, a.q[0].entries());
        return code::ok;
    }
    const Bits bits = significance_bits(s, a.q[0]);
    // The coefficients stay in the caller's host memory, 2^k entries for k listed qubits, and must
    // stay alive until the call returns.
    return apply_arbitrary_diagonal(s, w, bits.data(), bits.count, a.coefficients);
}

ErrorCode arbitrary_unitary(const GateSpec&, DeviceArray& s, const DeviceArray& w, const GateArgs& a, TileRecorder* rec) {
    if (rec != nullptr) {  // no tile form: runs on its own, taking what it needs
        rec->refused = true;
        rec->needs = arbitrary_unitary_needs(w, a.q[0].entries());
        return code::ok;
    }
    // Rows and columns of the given matrix are indexed by values over the list, hence the order by
    // significance here too.
    const Bits bits = significance_bits(s, a.q[0]);
    return apply_arbitrary_unitary(s, w, bits.data(), bits.count, a.coefficients);
}

}  // namespace gate_ops

ErrorCode check_gate(const GateSpec& g, const GateArgs& a) {
    // One comparison suffices: the reading steps already require equal counts among a gate's
    // selections and among its three angle lists, so q[0] and angle[0] stand for the rest. Forms
    // that take one real only skip it.
    if (gate_ops::angles_per_target(g.form) && selection_mode(a.q[0].count, a.angle[0].count) == Selection::mismatch) {
        return code::length_mismatch;
    }
    return code::ok;
}
