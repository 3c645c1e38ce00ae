// 量子门_内核: the gate table, the order in which each gate converts its parameters, and the values built.
#include "module/gate_bindings.hpp"

#include <cmath>

#include "device/qubit_list.hpp"
#include "gates/arbitrary_diagonal.hpp"
#include "gates/arbitrary_unitary.hpp"
#include "gates/pauli_rotation.hpp"
#include "gates/qubit_list_gates.hpp"
#include "gates/single_target.hpp"
#include "gates/three_qubit.hpp"
#include "gates/two_qubit.hpp"
#include "module/convert.hpp"
#include "module/gate_params.hpp"

namespace {

constexpr double r = 0.7071067811865476;

// Tuple lengths by gate ID.
constexpr int8_t tuple_lengths[53] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 3, 4, 2,  // 0-14
    3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 6, 4, 2,        // 15-27
    3, 3, 3, 5, 5, 5, 7, 5,                       // 28-35
    4, 4, 5, 4,                                   // 36-39
    2, 2, 3, 4, 4, 4, 6, 4,                       // 40-47
    3, 2, 2, 1, 1,                                // 48-52
};

constexpr Matrix2x2 pauli_x{{0, 0}, {1, 0}, {1, 0}, {0, 0}};
constexpr Matrix2x2 pauli_y{{0, 0}, {0, -1}, {0, 1}, {0, 0}};
constexpr Matrix2x2 hadamard{{r, 0}, {r, 0}, {r, 0}, {-r, 0}};
constexpr Matrix2x2 sqrt_x{{0.5, 0.5}, {0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}};
constexpr Matrix2x2 sqrt_x_dagger{{0.5, -0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, -0.5}};

// All-ones defaults; only their low k or k - 1 bits are used.
constexpr uint64_t all_ones_62 = 0x3FFFFFFFFFFFFFFF;
constexpr uint64_t all_ones_63 = 0x7FFFFFFFFFFFFFFF;

Coeff expi(double theta) { return {std::cos(theta), std::sin(theta)}; }

Matrix2x2 rx_matrix(double theta) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    return {{c, 0}, {0, -s}, {0, -s}, {c, 0}};
}
Matrix2x2 ry_matrix(double theta) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    return {{c, 0}, {-s, 0}, {s, 0}, {c, 0}};
}
Matrix2x2 rz_matrix(double theta) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    return {{c, -s}, {0, 0}, {0, 0}, {c, s}};
}
Matrix2x2 u_matrix(double theta, double phi, double lambda) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    const Coeff el = expi(lambda), ep = expi(phi), epl = expi(phi + lambda);
    return {{c, 0}, {-s * el.re, -s * el.im}, {s * ep.re, s * ep.im}, {c * epl.re, c * epl.im}};
}

// The gate's values, one per angle of a list (count -1: one value for all targets).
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

template <class T, class F>
void build(Values<T>& out, const RealList& a, F f) {
    out.count = a.count;
    out.list.resize(a.entries());
    for (int64_t i = 0; i < a.entries(); ++i) out.list[i] = f(a.data()[i]);
}

template <class T, class F>
void build(Values<T>& out, const RealList& a, const RealList& b, const RealList& c, F f) {
    out.count = a.count;
    out.list.resize(a.entries());
    for (int64_t i = 0; i < a.entries(); ++i) out.list[i] = f(a.data()[i], b.data()[i], c.data()[i]);
}

// One dispatcher call: the arrays and the parameter tuple.
struct Call {
    DeviceArray& state;
    DeviceArray& work;
    PyObject* params;
    int n;
    bool default_order;

    nb::handle item(int j) const { return PyTuple_GET_ITEM(params, j); }

    // Angle item j (a real or a list of reals).
    ErrorCode angles(int j, RealList& out) const { return error_with_detail(convert_reals(item(j), out), j); }

    // Angle items j, j + 1, j + 2 of equal counts.
    ErrorCode three_angles(int j, RealList& a, RealList& b, RealList& c) const {
        if (ErrorCode e = angles(j, a)) return e;
        if (ErrorCode e = angles(j + 1, b)) return e;
        if (ErrorCode e = angles(j + 2, c)) return e;
        if (a.count != b.count || a.count != c.count) return code::length_mismatch;
        return code::ok;
    }

    // Angle item j where only one real is allowed; the failure carries `detail`.
    ErrorCode single_angle(int j, double& out) const {
        RealList a;
        if (ErrorCode e = convert_reals(item(j), a)) return error_with_detail(e, j);
        if (a.count != -1) return error_with_detail(code::length_mismatch, j);
        out = a.value;
        return code::ok;
    }

    // Bit value item j of k bits; None gives the default. The failure carries `detail`.
    ErrorCode bits(int j, int k, uint64_t fallback, int64_t detail, uint64_t& out, bool* given = nullptr) const {
        const nb::handle obj = item(j);
        if (given != nullptr) *given = !obj.is_none();
        if (obj.is_none()) {
            out = fallback;
            return code::ok;
        }
        return error_with_detail(read_bit_value(obj, k, out), detail);
    }

    ErrorCode matrix(int j, Matrix2x2& out) const { return error_with_detail(read_matrix_2x2(item(j), out), j); }

    // Patterns whose i-th listed qubit takes bit k-1-i in the default order and bit i in the other.
    uint64_t oriented(uint64_t pattern, int k) const { return reverse_bits(pattern, k, default_order); }

    // Qubit selection item j as amplitude bits.
    ErrorCode selection(int j, PositionList& out, int64_t detail) const {
        if (ErrorCode e = convert_positions(item(j), n, true, out)) return error_with_detail(e, detail);
        return code::ok;
    }
    void map_to_bits(PositionList& q) const { mirror_positions(q.data(), q.entries(), n, default_order); }
};

// ---- one target --------------------------------------------------------------------------------------

ErrorCode matrix_gate(const Call& c, const Values<Matrix2x2>& m) {
    PositionList q;
    if (ErrorCode e = c.selection(0, q, 0)) return e;
    c.map_to_bits(q);
    return apply_matrix_1q(c.state, c.work, q.data(), q.count, m.count, m.data());
}

ErrorCode bit_phase_gate(const Call& c, int v, const Values<Coeff>& phase) {
    PositionList q;
    if (ErrorCode e = c.selection(0, q, 0)) return e;
    c.map_to_bits(q);
    return apply_bit_phase(c.state, c.work, q.data(), q.count, v, phase.count, phase.data());
}

ErrorCode rotation_gate(const Call& c, Matrix2x2 (*matrix)(double)) {
    RealList theta;
    if (ErrorCode e = c.angles(1, theta)) return e;
    Values<Matrix2x2> m;
    build(m, theta, matrix);
    return matrix_gate(c, m);
}

ErrorCode rz_gate(const Call& c) {
    RealList theta;
    if (ErrorCode e = c.angles(1, theta)) return e;
    Values<Coeff> d0, d1;
    build(d0, theta, [](double t) { return Coeff{std::cos(t / 2), -std::sin(t / 2)}; });
    build(d1, theta, [](double t) { return Coeff{std::cos(t / 2), std::sin(t / 2)}; });
    PositionList q;
    if (ErrorCode e = c.selection(0, q, 0)) return e;
    c.map_to_bits(q);
    return apply_diagonal_1q(c.state, c.work, q.data(), q.count, theta.count, d0.data(), d1.data());
}

ErrorCode phase_gate(const Call& c) {
    RealList theta;
    if (ErrorCode e = c.angles(1, theta)) return e;
    uint64_t v = 0;
    if (ErrorCode e = c.bits(2, 1, 1, 2, v)) return e;
    Values<Coeff> phase;
    build(phase, theta, expi);
    return bit_phase_gate(c, int(v), phase);
}

ErrorCode u_gate(const Call& c) {
    RealList theta, phi, lambda;
    if (ErrorCode e = c.three_angles(1, theta, phi, lambda)) return e;
    Values<Matrix2x2> m;
    build(m, theta, phi, lambda, u_matrix);
    return matrix_gate(c, m);
}

ErrorCode given_matrix_gate(const Call& c) {
    Matrix2x2 m;
    if (ErrorCode e = c.matrix(1, m)) return e;
    return matrix_gate(c, one_value(m));
}

// ---- two and three qubit selections -------------------------------------------------------------------

// Items 0 .. count-1 as qubit selections of one gate: equal counts and distinct qubits at every position.
struct Selections {
    PositionList q[3];
    int count = 0;
    int64_t t() const { return q[0].count; }
};

ErrorCode convert_selections(const Call& c, Selections& s, int count) {
    s.count = count;
    for (int j = 0; j < count; ++j) {
        if (ErrorCode e = c.selection(j, s.q[j], j)) return e;
    }
    for (int j = 1; j < count; ++j) {
        if (s.q[j].count != s.q[0].count) return code::length_mismatch;
    }
    for (int64_t i = 0; i < s.q[0].entries(); ++i) {
        for (int a = 0; a < count; ++a) {
            for (int b = a + 1; b < count; ++b) {
                if (s.q[a].data()[i] == s.q[b].data()[i]) return code::repeated_entry;
            }
        }
    }
    for (int j = 0; j < count; ++j) c.map_to_bits(s.q[j]);
    return code::ok;
}

// Patterns a and b (bit 1: first selection, bit 0: second), already oriented.
ErrorCode pair_matrix_gate(const Call& c, uint64_t a, uint64_t b, const Values<Matrix2x2>& m) {
    Selections s;
    if (ErrorCode e = convert_selections(c, s, 2)) return e;
    return apply_pair_matrix_2q(c.state, c.work, s.q[0].data(), s.q[1].data(), s.t(), a, b, m.count, m.data());
}

ErrorCode pattern_phase_gate(const Call& c, uint64_t pattern, const Values<Coeff>& phase) {
    Selections s;
    if (ErrorCode e = convert_selections(c, s, 2)) return e;
    return apply_pattern_phase_2q(c.state, c.work, s.q[0].data(), s.q[1].data(), s.t(), pattern, phase.count,
                                  phase.data());
}

// Controlled gates: the control (first item) shows v and the target is the qubit acted on, in either
// bit order, so the patterns 2v and 2v + 1 need no orientation.
ErrorCode controlled_fixed(const Call& c, const Matrix2x2& m) {
    uint64_t v = 0;
    if (ErrorCode e = c.bits(2, 1, 1, 2, v)) return e;
    return pair_matrix_gate(c, 2 * v, 2 * v + 1, one_value(m));
}

ErrorCode controlled_phase(const Call& c, Coeff phase) {
    uint64_t v = 0;
    if (ErrorCode e = c.bits(2, 1, 1, 2, v)) return e;
    return pattern_phase_gate(c, 2 * v + 1, one_value(phase));
}

ErrorCode controlled_rotation(const Call& c, Matrix2x2 (*matrix)(double)) {
    uint64_t v = 0;
    if (ErrorCode e = c.bits(3, 1, 1, 3, v)) return e;
    RealList theta;
    if (ErrorCode e = c.angles(2, theta)) return e;
    Values<Matrix2x2> m;
    build(m, theta, matrix);
    return pair_matrix_gate(c, 2 * v, 2 * v + 1, m);
}

ErrorCode controlled_phase_angle(const Call& c) {
    RealList theta;
    if (ErrorCode e = c.angles(2, theta)) return e;
    uint64_t pattern = 0;
    if (ErrorCode e = c.bits(3, 2, 3, 3, pattern)) return e;
    Values<Coeff> phase;
    build(phase, theta, expi);
    return pattern_phase_gate(c, c.oriented(pattern, 2), phase);
}

ErrorCode controlled_u(const Call& c) {
    uint64_t v = 0;
    if (ErrorCode e = c.bits(5, 1, 1, 5, v)) return e;
    RealList theta, phi, lambda;
    if (ErrorCode e = c.three_angles(2, theta, phi, lambda)) return e;
    Values<Matrix2x2> m;
    build(m, theta, phi, lambda, u_matrix);
    return pair_matrix_gate(c, 2 * v, 2 * v + 1, m);
}

ErrorCode controlled_given_matrix(const Call& c) {
    uint64_t v = 0;
    if (ErrorCode e = c.bits(3, 1, 1, 3, v)) return e;
    Matrix2x2 m;
    if (ErrorCode e = c.matrix(2, m)) return e;
    return pair_matrix_gate(c, 2 * v, 2 * v + 1, one_value(m));
}

ErrorCode two_qubit_rotation(const Call& c, int gate) {
    RealList theta;
    if (ErrorCode e = c.angles(2, theta)) return e;
    Selections s;
    if (gate == 28) {
        Values<Coeff> even, odd;
        build(even, theta, [](double t) { return Coeff{std::cos(t / 2), -std::sin(t / 2)}; });
        build(odd, theta, [](double t) { return Coeff{std::cos(t / 2), std::sin(t / 2)}; });
        if (ErrorCode e = convert_selections(c, s, 2)) return e;
        return apply_parity_diagonal_2q(c.state, c.work, s.q[0].data(), s.q[1].data(), s.t(), theta.count,
                                        even.data(), odd.data());
    }
    Values<Coeff> cv, iv, jv;
    build(cv, theta, [](double t) { return Coeff{std::cos(t / 2), 0}; });
    build(iv, theta, [](double t) { return Coeff{0, std::sin(t / 2)}; });
    build(jv, theta, [](double t) { return Coeff{0, -std::sin(t / 2)}; });
    if (ErrorCode e = convert_selections(c, s, 2)) return e;
    return apply_xx_yy_rotation(c.state, c.work, s.q[0].data(), s.q[1].data(), s.t(), theta.count, cv.data(),
                                iv.data(), jv.data(), gate == 29);
}

// Subspace patterns a (item j, default 1) and b (item j + 1, default 2) of two qubits, which must differ.
ErrorCode subspace_patterns(const Call& c, int j, uint64_t& a, uint64_t& b) {
    bool a_given = false;
    if (ErrorCode e = c.bits(j, 2, 1, j, a, &a_given)) return e;
    if (ErrorCode e = c.bits(j + 1, 2, 2, j + 1, b)) return e;
    if (a == b) return error_with_detail(code::equal_basis_states, a_given ? j : j + 1);
    return code::ok;
}

ErrorCode subspace_rotation(const Call& c, Matrix2x2 (*matrix)(double)) {
    RealList theta;
    if (ErrorCode e = c.angles(2, theta)) return e;
    uint64_t a = 0, b = 0;
    if (ErrorCode e = subspace_patterns(c, 3, a, b)) return e;
    Values<Matrix2x2> m;
    build(m, theta, matrix);
    return pair_matrix_gate(c, c.oriented(a, 2), c.oriented(b, 2), m);
}

ErrorCode subspace_u(const Call& c) {
    RealList theta, phi, lambda;
    if (ErrorCode e = c.three_angles(2, theta, phi, lambda)) return e;
    uint64_t a = 0, b = 0;
    if (ErrorCode e = subspace_patterns(c, 5, a, b)) return e;
    Values<Matrix2x2> m;
    build(m, theta, phi, lambda, u_matrix);
    return pair_matrix_gate(c, c.oriented(a, 2), c.oriented(b, 2), m);
}

ErrorCode subspace_given_matrix(const Call& c) {
    Matrix2x2 m;
    if (ErrorCode e = c.matrix(2, m)) return e;
    uint64_t a = 0, b = 0;
    if (ErrorCode e = subspace_patterns(c, 3, a, b)) return e;
    return pair_matrix_gate(c, c.oriented(a, 2), c.oriented(b, 2), one_value(m));
}

// ccx (36), ccz (37): v over the two controls follows the bit correspondence rule; the target shows 0/1.
ErrorCode doubly_controlled(const Call& c, int gate) {
    uint64_t v = 0;
    if (ErrorCode e = c.bits(3, 2, 3, 3, v)) return e;
    v = c.oriented(v, 2);
    Selections s;
    if (ErrorCode e = convert_selections(c, s, 3)) return e;
    if (gate == 36) {
        return apply_pattern_swap_3q(c.state, c.work, s.q[0].data(), s.q[1].data(), s.q[2].data(), s.t(), 2 * v,
                                     2 * v + 1);
    }
    const Values<Coeff> phase = one_value(Coeff{-1, 0});
    return apply_pattern_phase_3q(c.state, c.work, s.q[0].data(), s.q[1].data(), s.q[2].data(), s.t(), 2 * v + 1,
                                  phase.count, phase.data());
}

ErrorCode doubly_controlled_phase(const Call& c) {
    RealList theta;
    if (ErrorCode e = c.angles(3, theta)) return e;
    uint64_t pattern = 0;
    if (ErrorCode e = c.bits(4, 3, 7, 4, pattern)) return e;
    Values<Coeff> phase;
    build(phase, theta, expi);
    Selections s;
    if (ErrorCode e = convert_selections(c, s, 3)) return e;
    return apply_pattern_phase_3q(c.state, c.work, s.q[0].data(), s.q[1].data(), s.q[2].data(), s.t(),
                                  c.oriented(pattern, 3), phase.count, phase.data());
}

ErrorCode controlled_swap(const Call& c) {
    uint64_t v = 0;
    if (ErrorCode e = c.bits(3, 1, 1, 3, v)) return e;
    Selections s;
    if (ErrorCode e = convert_selections(c, s, 3)) return e;
    return apply_pattern_swap_3q(c.state, c.work, s.q[0].data(), s.q[1].data(), s.q[2].data(), s.t(), 4 * v + 1,
                                 4 * v + 2);
}

// ---- qubit lists -------------------------------------------------------------------------------------

// L (item 0) of a multi-qubit gate: 2 to 62 distinct qubits (1 to 62 for the gates 48 to 50).
ErrorCode qubit_list(const Call& c, int64_t min_count, PositionList& list) {
    if (ErrorCode e = convert_positions(c.item(0), c.n, true, list)) return e;
    if (list.count < min_count || list.count > 62) return code::bad_value;
    if (has_duplicate_positions(list)) return code::repeated_entry;
    return code::ok;
}

ErrorCode list_gate(const Call& c, int gate) {
    PositionList list;
    if (ErrorCode e = qubit_list(c, 2, list)) return e;
    const int k = int(list.count);
    const int64_t* bits = list.data();
    c.map_to_bits(list);

    if (gate == 40 || gate == 41) {
        // The last qubit of L is the target; v over the k - 1 controls follows the bit correspondence rule.
        uint64_t v = 0;
        if (ErrorCode e = c.bits(1, k - 1, gate == 40 ? all_ones_62 : all_ones_63, k - 1, v)) return e;
        v = c.oriented(v, k - 1);
        if (gate == 40) return apply_pair_matrix_list(c.state, c.work, bits, k, 2 * v, 2 * v + 1, pauli_x);
        return apply_pattern_phase_list(c.state, c.work, bits, k, 2 * v + 1, Coeff{-1, 0});
    }
    if (gate == 42) {
        double theta = 0;
        if (ErrorCode e = c.single_angle(1, theta)) return e;
        uint64_t pattern = 0;
        if (ErrorCode e = c.bits(2, k, all_ones_63, k, pattern)) return e;
        return apply_pattern_phase_list(c.state, c.work, bits, k, c.oriented(pattern, k), expi(theta));
    }

    Matrix2x2 m;
    int pattern_item = 2;
    if (gate == 46) {
        double theta = 0, phi = 0, lambda = 0;
        if (ErrorCode e = c.single_angle(1, theta)) return e;
        if (ErrorCode e = c.single_angle(2, phi)) return e;
        if (ErrorCode e = c.single_angle(3, lambda)) return e;
        m = u_matrix(theta, phi, lambda);
        pattern_item = 4;
    } else if (gate == 47) {
        if (ErrorCode e = c.matrix(1, m)) return e;
    } else {
        double theta = 0;
        if (ErrorCode e = c.single_angle(1, theta)) return e;
        m = gate == 43 ? rx_matrix(theta) : gate == 44 ? ry_matrix(theta) : rz_matrix(theta);
    }
    uint64_t a = 0, b = 0;
    bool a_given = false;
    if (ErrorCode e = c.bits(pattern_item, k, 0, 1000 + k, a, &a_given)) return e;
    if (ErrorCode e = c.bits(pattern_item + 1, k, all_ones_63, 2000 + k, b)) return e;
    const uint64_t low = (uint64_t(1) << k) - 1;
    if (((a ^ b) & low) == 0) return error_with_detail(code::equal_basis_states, a_given ? 1004 : 2004);
    return apply_pair_matrix_list(c.state, c.work, bits, k, c.oriented(a, k), c.oriented(b, k), m);
}

ErrorCode pauli_rotation_gate(const Call& c) {
    double theta = 0;
    if (ErrorCode e = c.single_angle(1, theta)) return e;
    PositionList list;
    if (ErrorCode e = qubit_list(c, 1, list)) return e;
    const int64_t k = list.count;
    uint64_t x = 0, y = 0, z = 0;
    if (ErrorCode e = read_pauli_string(c.item(2), list.data(), k, c.n, c.default_order, x, y, z)) {
        return error_with_detail(e, k + 1);
    }
    return apply_pauli_rotation(c.state, c.work, x, y, z, std::sin(theta / 2), std::cos(theta / 2));
}

// Amplitude bits of L with entry 0 carrying the most significant index bit of a diagonal or matrix.
void index_order_bits(const Call& c, PositionList& list) {
    reverse_and_mirror(list.data(), list.count, c.n, c.default_order);
    for (int64_t j = 0; j < list.count; ++j) list.data()[j] = c.n - 1 - list.data()[j];
}

ErrorCode arbitrary_diagonal_gate(const Call& c) {
    PositionList list;
    if (ErrorCode e = qubit_list(c, 1, list)) return e;
    const int64_t k = list.count;
    HostCoefficients d;
    if (ErrorCode e = read_diagonal(c.item(1), k, d)) return error_with_detail(e, k);
    index_order_bits(c, list);
    return apply_arbitrary_diagonal(c.state, c.work, list.data(), k, d.data());
}

ErrorCode arbitrary_unitary_gate(const Call& c) {
    PositionList list;
    if (ErrorCode e = qubit_list(c, 1, list)) return e;
    const int64_t k = list.count;
    HostCoefficients u;
    if (ErrorCode e = read_unitary(c.item(1), k, u)) return error_with_detail(e, k);
    index_order_bits(c, list);
    return apply_arbitrary_unitary(c.state, c.work, list.data(), k, u.data());
}

ErrorCode dispatch(const Call& c, int gate) {
    switch (gate) {
        case 0: {
            PositionList q;
            return convert_positions(c.item(0), c.n, true, q);
        }
        case 1: return matrix_gate(c, one_value(pauli_x));
        case 2: return matrix_gate(c, one_value(pauli_y));
        case 3: return bit_phase_gate(c, 1, one_value(Coeff{-1, 0}));
        case 4: return matrix_gate(c, one_value(hadamard));
        case 5: return bit_phase_gate(c, 1, one_value(Coeff{0, 1}));
        case 6: return bit_phase_gate(c, 1, one_value(Coeff{0, -1}));
        case 7: return bit_phase_gate(c, 1, one_value(Coeff{r, r}));
        case 8: return bit_phase_gate(c, 1, one_value(Coeff{r, -r}));
        case 9: return rotation_gate(c, rx_matrix);
        case 10: return rotation_gate(c, ry_matrix);
        case 11: return rz_gate(c);
        case 12: return phase_gate(c);
        case 13: return u_gate(c);
        case 14: return given_matrix_gate(c);
        case 15: return controlled_fixed(c, pauli_x);
        case 16: return controlled_fixed(c, pauli_y);
        case 17: return controlled_phase(c, Coeff{-1, 0});
        case 18: return controlled_fixed(c, hadamard);
        case 19: return controlled_phase(c, Coeff{0, 1});
        case 20: return controlled_phase(c, Coeff{0, -1});
        case 21: return controlled_rotation(c, rx_matrix);
        case 22: return controlled_rotation(c, ry_matrix);
        case 23: return controlled_rotation(c, rz_matrix);
        case 24: return controlled_phase_angle(c);
        case 25: return controlled_u(c);
        case 26: return controlled_given_matrix(c);
        case 27: return pair_matrix_gate(c, c.oriented(1, 2), c.oriented(2, 2), one_value(pauli_x));
        case 28: case 29: case 30: return two_qubit_rotation(c, gate);
        case 31: return subspace_rotation(c, rx_matrix);
        case 32: return subspace_rotation(c, ry_matrix);
        case 33: return subspace_rotation(c, rz_matrix);
        case 34: return subspace_u(c);
        case 35: return subspace_given_matrix(c);
        case 36: case 37: return doubly_controlled(c, gate);
        case 38: return doubly_controlled_phase(c);
        case 39: return controlled_swap(c);
        case 48: return pauli_rotation_gate(c);
        case 49: return arbitrary_diagonal_gate(c);
        case 50: return arbitrary_unitary_gate(c);
        case 51: return matrix_gate(c, one_value(sqrt_x));
        case 52: return matrix_gate(c, one_value(sqrt_x_dagger));
        default: return list_gate(c, gate);  // 40 to 47
    }
}

}  // namespace

int apply_gate(int64_t gate, DeviceArray& state, DeviceArray& work, nb::tuple params) {
    if (!fits_work_buffer(state, work)) return code::unsuitable_arrays;
    if (gate < 0 || gate > 52) return code::unsuitable_arrays;
    if (PyTuple_GET_SIZE(params.ptr()) != tuple_lengths[gate]) return code::unsuitable_arrays;
    const Call c{state, work, params.ptr(), state.qubits(), state.default_order};
    return dispatch(c, int(gate));
}
