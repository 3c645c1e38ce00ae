// Writes docs/gates.md from the gate catalogue: each row's ID, constant, tuple and action, with the items
// of its tuple form described here. `gate_reference FILE` writes the page; `gate_reference --check FILE`
// fails when FILE is not what the catalogue gives now (a ctest runs it).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error_code.hpp"
#include "gates/gate_matrices.hpp"
#include "gates/gate_table.hpp"

namespace {

namespace gm = gate_matrices;

struct Item {
    const char* symbol;
    const char* meaning;
};

// The items of each tuple form, in tuple order. The switch has no default, so a new form must be described.
std::vector<Item> items_of(GateForm form) {
    const Item q{"q", "target qubit(s), Q"};
    const Item theta{"θ", "angle, A"};
    const Item angles[3] = {{"θ", "angle, A"}, {"φ", "angle, A"}, {"λ", "angle, A (θ, φ, λ of equal counts)"}};
    const Item q0{"q0", "first qubit(s), Q"}, q1{"q1", "second qubit(s), Q"};
    const Item c{"c", "control qubit(s), Q"}, t{"t", "target qubit(s), Q"};
    const Item v1{"v", "control value, V of 1 bit, default 1"};
    const Item m{"M", "2×2 unitary, M"};
    const Item a2{"a", "first basis state, V of 2 bits over (q0, q1), default 1"};
    const Item b2{"b", "second basis state, V of 2 bits over (q0, q1), default 2; a ≠ b"};
    const Item list{"L", "qubit list, L of 2 … 62 qubits"};
    const Item single{"θ", "angle, one real only"};
    const Item single3[3] = {{"θ", "angle, one real only"}, {"φ", "angle, one real only"}, {"λ", "angle, one real only"}};
    const Item ak{"a", "first basis state, V of k bits over L, default 0"};
    const Item bk{"b", "second basis state, V of k bits over L, default all ones; a ≠ b in their low k bits"};
    const Item list1{"L", "qubit list, L of 1 … 62 qubits"};
    switch (form) {
        case GateForm::targets: return {q};
        case GateForm::target_angle: return {q, theta};
        case GateForm::target_angle_value: return {q, theta, {"v", "target value that takes the phase, V of 1 bit, default 1"}};
        case GateForm::target_three_angles: return {q, angles[0], angles[1], angles[2]};
        case GateForm::target_matrix: return {q, m};
        case GateForm::pair: return {q0, q1};
        case GateForm::pair_value: return {c, t, v1};
        case GateForm::pair_angle: return {q0, q1, theta};
        case GateForm::pair_angle_value: return {c, t, theta, v1};
        case GateForm::pair_angle_pattern: return {q0, q1, theta, {"p", "pattern, V of 2 bits over (q0, q1), default 3"}};
        case GateForm::pair_three_angles_value: return {c, t, angles[0], angles[1], angles[2], v1};
        case GateForm::pair_matrix_value: return {c, t, m, v1};
        case GateForm::pair_angle_subspace: return {q0, q1, theta, a2, b2};
        case GateForm::pair_three_angles_subspace: return {q0, q1, angles[0], angles[1], angles[2], a2, b2};
        case GateForm::pair_matrix_subspace: return {q0, q1, m, a2, b2};
        case GateForm::triple_pattern:
            return {{"c1", "first control(s), Q"}, {"c2", "second control(s), Q"}, t,
                    {"v", "control values, V of 2 bits over (c1, c2), default 3"}};
        case GateForm::triple_angle_pattern:
            return {q0, q1, {"q2", "third qubit(s), Q"}, theta, {"p", "pattern, V of 3 bits over (q0, q1, q2), default 7"}};
        case GateForm::triple_value:
            return {c, {"q1", "first swapped qubit(s), Q"}, {"q2", "second swapped qubit(s), Q"}, v1};
        case GateForm::list_controls:
            return {{"L", "controls then the target, L of 2 … 62 qubits"},
                    {"v", "control values, V of k − 1 bits over the controls, default all ones"}};
        case GateForm::list_angle_pattern: return {list, single, {"p", "pattern, V of k bits over L, default all ones"}};
        case GateForm::list_angle_subspace: return {list, single, ak, bk};
        case GateForm::list_three_angles_subspace: return {list, single3[0], single3[1], single3[2], ak, bk};
        case GateForm::list_matrix_subspace: return {list, m, ak, bk};
        case GateForm::pauli_string: return {list1, single, {"P", "Pauli string, P"}};
        case GateForm::list_diagonal: return {list1, {"d", "diagonal, D"}};
        case GateForm::list_unitary: return {list1, {"U", "2^k × 2^k unitary, U"}};
    }
    return {};
}

// A detail value of the list gates (core/error_code.hpp) as the page writes it: "k", "k − 1", "1000 + k".
std::string of_k(int64_t (*detail)(int64_t)) {
    const int64_t c = detail(0);
    if (c == 0) return "k";
    if (c >= 1000) return std::to_string(c) + " + k";
    return c > 0 ? "k + " + std::to_string(c) : "k − " + std::to_string(-c);
}

// The order in which a form's items are read (the first failing one answers); detail = the item's place
// unless the text says otherwise.
std::string check_order(GateForm form) {
    namespace d = error_detail;
    switch (form) {
        case GateForm::targets:
        case GateForm::pair:
            return "qubits";
        case GateForm::target_angle:
        case GateForm::target_three_angles:
        case GateForm::target_matrix:
        case GateForm::pair_angle:
            return "angles or M, then qubits";
        case GateForm::target_angle_value:
        case GateForm::pair_angle_pattern:
        case GateForm::triple_angle_pattern:
            return "θ, value, qubits";
        case GateForm::pair_value:
        case GateForm::triple_pattern:
        case GateForm::triple_value:
            return "value, qubits";
        case GateForm::pair_angle_value:
        case GateForm::pair_three_angles_value:
        case GateForm::pair_matrix_value:
            return "v, then angles or M, then qubits";
        case GateForm::pair_angle_subspace:
        case GateForm::pair_three_angles_subspace:
        case GateForm::pair_matrix_subspace:
            return "angles or M, a, b, qubits; a = b: −105 with detail of a if given, else of b";
        case GateForm::list_controls:
            return "L (bare code), v (detail " + of_k(d::control_values) + ")";
        case GateForm::list_angle_pattern:
            return "L (bare code), θ, p (detail " + of_k(d::pattern) + ")";
        case GateForm::list_angle_subspace:
        case GateForm::list_three_angles_subspace:
        case GateForm::list_matrix_subspace:
            return "L (bare code), angles or M, a (detail " + of_k(d::basis_a) + "), b (detail " + of_k(d::basis_b) +
                   "); a = b: −105 with detail " + std::to_string(d::equal_bases(true)) + " if a was given, else " +
                   std::to_string(d::equal_bases(false));
        case GateForm::pauli_string:
            return "θ (detail 1), L (bare code), P (detail " + of_k(d::pauli_string) + ")";
        case GateForm::list_diagonal:
        case GateForm::list_unitary:
            return "L (bare code), then the array (detail " + of_k(d::coefficients) + ")";
    }
    return "";
}

// One real part or imaginary part, with the values the fixed gates use written as symbols.
std::string number(double x) {
    const double a = std::fabs(x);
    std::string s = a == gm::r ? "r" : a == 0.5 ? "½" : a == 1 ? "1" : "";
    if (s.empty()) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.17g", a);
        s = buffer;
    }
    return (x < 0 ? "−" : "") + s;
}

std::string coeff(Coeff z) {
    if (z.im == 0) return number(z.re);
    const double a = std::fabs(z.im);
    const std::string magnitude = a == 1 ? "i" : number(a) + (a == gm::r ? "·i" : "i");
    if (z.re == 0) return (z.im < 0 ? "−" : "") + magnitude;
    return number(z.re) + (z.im < 0 ? " − " : " + ") + magnitude;
}

std::string matrix(const Matrix2x2& m) {
    return "[[" + coeff(m.m00) + ", " + coeff(m.m01) + "], [" + coeff(m.m10) + ", " + coeff(m.m11) + "]]";
}

std::string rotation(const GateSpec& g) {
    if (g.rotation == gm::rx) return "rx(θ) = [[c, −i·s], [−i·s, c]]";
    if (g.rotation == gm::ry) return "ry(θ) = [[c, −s], [s, c]]";
    if (g.rotation == gm::rz) return "rz(θ) = diag(c − i·s, c + i·s)";
    return "?";
}

const char* const u_matrix = "u(θ, φ, λ) = [[c, −s·e^{iλ}], [s·e^{iφ}, c·e^{i(φ+λ)}]]";

// What each gate does. The switch has no default, so a new gate must be described.
std::string action(const GateSpec& g) {
    switch (g.id) {
        case GateId::i: return "nothing: checks q and leaves the state as it is";
        case GateId::x:
        case GateId::y:
        case GateId::h:
        case GateId::sx:
        case GateId::sxdg:
            return matrix(g.matrix);
        case GateId::z:
        case GateId::s:
        case GateId::sdg:
        case GateId::t:
        case GateId::tdg:
            return "diag(1, " + coeff(g.phase) + ")";
        case GateId::rx:
        case GateId::ry:
            return rotation(g);
        case GateId::rz: return "rz(θ) = diag(c − i·s, c + i·s)";
        case GateId::p: return "e^{iθ} on the amplitudes whose target bit equals v (v = 1: diag(1, e^{iθ}))";
        case GateId::u: return u_matrix;
        case GateId::U:
        case GateId::cU:
            return g.id == GateId::U ? "M" : "M on t where c = v";
        case GateId::cx:
        case GateId::cy:
        case GateId::ch:
            return matrix(g.matrix) + " on t where c = v";
        case GateId::cz:
        case GateId::cs:
        case GateId::csdg:
            return "phase " + coeff(g.phase) + " where c = v and t = 1";
        case GateId::crx:
        case GateId::cry:
        case GateId::crz:
            return rotation(g) + " on t where c = v";
        case GateId::cp: return "phase e^{iθ} where (q0, q1) show p";
        case GateId::cu: return std::string(u_matrix) + " on t where c = v";
        case GateId::swap: return "exchanges q0 and q1";
        case GateId::rzz: return "exp(−iθ/2·Z⊗Z): c − i·s where q0 = q1, c + i·s where they differ";
        case GateId::rxx: return "exp(−iθ/2·X⊗X) = c·I − i·s·X⊗X";
        case GateId::ryy: return "exp(−iθ/2·Y⊗Y) = c·I − i·s·Y⊗Y";
        case GateId::subspace_rx:
        case GateId::subspace_ry:
        case GateId::subspace_rz:
        case GateId::list_subspace_rx:
        case GateId::list_subspace_ry:
        case GateId::list_subspace_rz:
            return rotation(g) + " on the pair of basis states (|a⟩, |b⟩), identity elsewhere";
        case GateId::subspace_u:
        case GateId::list_subspace_u:
            return std::string(u_matrix) + " on (|a⟩, |b⟩), identity elsewhere";
        case GateId::subspace_U:
        case GateId::list_subspace_U:
            return "M on (|a⟩, |b⟩), identity elsewhere";
        case GateId::ccx: return matrix(gm::pauli_x) + " on t where (c1, c2) show v";
        case GateId::ccz: return "phase −1 where (c1, c2) show v and t = 1";
        case GateId::ccp: return "phase e^{iθ} where (q0, q1, q2) show p";
        case GateId::cswap: return "exchanges q1 and q2 where c = v";
        case GateId::multi_cx: return "[[0, 1], [1, 0]] on the last qubit of L where the others show v";
        case GateId::multi_cz: return "phase −1 where the controls show v and the last qubit of L is 1";
        case GateId::multi_cp: return "phase e^{iθ} where L shows p";
        case GateId::pauli_rotation:
            return "exp(−iθ/2·P) = c·I − i·s·P, letter i of P acting on L[i] (on L[k − 1 − i] under the other "
                   "bit order)";
        case GateId::arbitrary_diagonal: return "diag(d): amplitude × d[j], j the index L shows";
        case GateId::arbitrary_unitary: return "U on the 2^k amplitudes of each group, indexed as L shows";
    }
    return "?";
}

// The name of the constant-less rows.
const char* unnamed(const GateSpec& g) {
    switch (g.id) {
        case GateId::sx: return "(none) √X";
        case GateId::sxdg: return "(none) √X†";
        default: return "(none)";
    }
}

const char* const preamble = R"(# Gate reference

Generated from the gate table (`src/gates/gate_table.cpp`) by `tools/gate_reference.cpp`; do not edit.
Regenerate with `build/cpp-tests/gate_reference docs/gates.md` after `bash tools/test.sh`, whose C++ tests
fail while this page is stale.

A gate is applied by `量子门_内核(gate ID, S, W, parameter tuple)`, which answers an error code, or as one
item `(gate ID, parameter tuple)` of `量子线路_内核(S, W, gates)`. The tuple has exactly the items listed
below, in that order; an optional item is passed as `None`, never left out. A tuple of another length, or an
ID outside 0 … 52, answers −1000. For example `量子门_内核(cx_, S, W, (0, 1, None))` flips qubit 1 where
qubit 0 is 1, and `量子门_内核(rx_, S, W, ([0, 2], [0.1, 0.2]))` rotates qubit 0 by 0.1 and qubit 2 by 0.2.
IDs 51 and 52 have no module constant: pass the integers.

## Item kinds

| kind | accepted forms |
|---|---|
| Q (qubit selection) | an int 0 … n − 1, a range, a list or tuple of ints, a one-dimensional integer array, or a boolean mask of length n. Several qubits apply the gate to each (one gate per entry); the selections of one gate pair up entry by entry and must have equal counts (−103) and distinct qubits at each entry (−104). An empty selection applies nothing. |
| A (angle) | one finite real (Python int or float, NumPy integer or float scalar, zero-dimensional array), for every target; or a list, tuple or one-dimensional array of finite reals, one per target (−103 when the count differs from the targets'). |
| V (value of k bits) | `None` (the default shown), an int 0 … 2^k − 1, a str of exactly k characters `0`/`1` (the first is the most significant bit), or a zero-dimensional integer array. |
| M (2×2 matrix) | a (2, 2) complex64 or complex128 host array, unitary within 1e-12; entry [r][c] maps the amplitude with target bit c to the one with target bit r. |
| L (qubit list) | a Q that names distinct qubits (−104 otherwise), k of them; a single int is not a list (−100). |
| P (Pauli string) | a str of k letters from I, X, Y, Z (either case). |
| D (diagonal) | a one-dimensional complex64 or complex128 host array of 2^k entries, each of modulus 1 within 1e-12. |
| U (unitary) | a (2^k, 2^k) complex64 or complex128 host array, unitary within 1e-12. |

Where a value assigns one bit to each of k listed qubits (control values, patterns, basis states, the index
of a diagonal entry or a matrix row), the first listed qubit takes the most significant bit under the default
bit order (`默认位序` True) and the least significant under the other: under the default order the string
`"01"` over (q0, q1) means q0 = 0, q1 = 1. A one-bit value is the same in both orders.

In the actions, c = cos(θ/2), s = sin(θ/2), r = 1/√2 = 0.7071067811865476; phases use the full angle,
e^{iθ} = cos θ + i·sin θ. A matrix [[m00, m01], [m10, m11]] maps the amplitudes (a0, a1) whose target bit
is 0 and 1 to (m00·a0 + m01·a1, m10·a0 + m11·a1).

## Codes

Items are read in the order the table's last column gives; the first that fails answers its code (−100,
−101 or −102, see [errors.md](errors.md)) with its place in the tuple (counting from 0) as the
detail value, unless the column says otherwise; a second or third qubit selection that fails carries
detail 1 or 2. Counts of per-target angles that disagree give −103 and repeated qubits −104, without
detail. A failed call leaves the state unchanged.

## Gates

| ID | constant | tuple | items | action | read in order |
|---|---|---|---|---|---|
)";

std::string page() {
    std::ostringstream out;
    out << preamble;
    std::vector<const GateSpec*> by_id(gate_count);
    for (const GateSpec& g : gate_table()) by_id[size_t(g.id)] = &g;
    for (const GateSpec* g : by_id) {
        const std::vector<Item> items = items_of(g->form);
        if (int(items.size()) != g->tuple_length) {
            throw std::runtime_error("gate " + std::to_string(int(g->id)) + ": form and tuple length disagree");
        }
        std::string tuple = "(", meanings;
        for (size_t j = 0; j < items.size(); ++j) {
            tuple += (j ? ", " : "") + std::string(items[j].symbol);
            meanings += (j ? "; " : "") + std::string(items[j].symbol) + ": " + items[j].meaning;
        }
        tuple += items.size() == 1 ? ",)" : ")";
        const std::string name = g->name ? std::string("`") + g->name + "`" : unnamed(*g);
        out << "| " << int(g->id) << " | " << name << " | `" << tuple << "` | " << meanings << " | " << action(*g)
            << " | " << check_order(g->form) << " |\n";
    }
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::cerr << "usage: gate_reference FILE | gate_reference --check FILE\n";
        return 2;
    }
    const std::string path = argv[argc - 1];
    const std::string text = page();
    if (check) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream current;
        current << in.rdbuf();
        if (current.str() == text) return 0;
        std::cerr << path << " is not what the gate table gives; regenerate it: gate_reference " << path << "\n";
        return 1;
    }
    std::ofstream(path, std::ios::binary) << text;
    return 0;
}
