// Writes docs/gates.md from the gate catalogue: each row's ID, constant, tuple items, action and reading
// order, all read from the rows and their forms. `gate_reference FILE` writes the page;
// `gate_reference --check FILE` fails when FILE is not what the catalogue gives now (a ctest runs it).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error_code.hpp"
#include "gates/gate_table.hpp"

namespace {

namespace gm = gate_matrices;

// Every "{key}" of text replaced by the value the key gives.
template <class Value>
std::string substitute(std::string text, Value&& value) {
    for (size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at)) {
        const size_t end = text.find('}', at);
        const std::string key = text.substr(at + 1, end - at - 1);
        const std::string replacement = value(key);
        if (replacement.empty()) {  // a brace of the text itself, as in e^{iθ}
            at = end;
            continue;
        }
        text.replace(at, end - at + 1, replacement);
        at += replacement.size();
    }
    return text;
}

// A detail value of the list gates (core/error_code.hpp) as the page writes it: "k", "k − 1", "1000 + k".
std::string of_k(int64_t (*detail)(int64_t)) {
    const int64_t c = detail(0);
    if (c == 0) return "k";
    if (c >= 1000) return std::to_string(c) + " + k";
    return c > 0 ? "k + " + std::to_string(c) : "k − " + std::to_string(-c);
}

// The order in which a form's items are read (the first failing one answers), with its detail values.
std::string read_order(const GateForm& form) {
    namespace d = error_detail;
    return substitute(form.read_order, [](const std::string& key) -> std::string {
        if (key == "control_values") return of_k(d::control_values);
        if (key == "pattern") return of_k(d::pattern);
        if (key == "basis_a") return of_k(d::basis_a);
        if (key == "basis_b") return of_k(d::basis_b);
        if (key == "pauli_string") return of_k(d::pauli_string);
        if (key == "coefficients") return of_k(d::coefficients);
        if (key == "equal_a") return std::to_string(d::equal_bases(true));
        if (key == "equal_b") return std::to_string(d::equal_bases(false));
        throw std::runtime_error("an unknown detail in a read order: " + key);
    });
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

// What the gate does, with the row's constants written out.
std::string action(const GateSpec& g) {
    return substitute(g.action, [&](const std::string& key) -> std::string {
        if (key == "M") return matrix(g.constants.matrix);
        if (key == "phase") return coeff(g.constants.phase);
        if (key == "R") return g.constants.rotation->formula;
        if (key == "u") return gm::u_formula;
        return "";
    });
}

const char* const preamble = R"(# Gate reference

Generated from the gate table (`src/gates/gate_table.hpp`) by `tools/gate_reference.cpp`; do not edit.
Regenerate with `build/cpp-tests/gate_reference docs/gates.md` after `bash tools/test.sh`, whose C++ tests
fail while this page is stale.

A gate is applied by `量子门_内核(gate ID, S, W, parameter tuple)`, which answers an error code, or as one
item `(gate ID, parameter tuple)` of `量子线路_内核(S, W, gates)`. The tuple has exactly the items listed
below, in that order; an optional item is passed as `None`, never left out. A tuple of another length, or an
ID outside 0 … {last}, answers −1000. For example `量子门_内核(cx_, S, W, (0, 1, None))` flips qubit 1 where
qubit 0 is 1, and `量子门_内核(rx_, S, W, ([0, 2], [0.1, 0.2]))` rotates qubit 0 by 0.1 and qubit 2 by 0.2.
{unnamed} no module constant: pass the integers.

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

// "IDs 51 and 52 have": the IDs without a module constant.
std::string unnamed_ids(const std::vector<const GateSpec*>& by_id) {
    std::vector<std::string> ids;
    for (const GateSpec* g : by_id) {
        if (g->name == nullptr) ids.push_back(std::to_string(int(g->id)));
    }
    if (ids.size() == 1) return "ID " + ids[0] + " has";
    std::string out = "IDs ";
    for (size_t j = 0; j < ids.size(); ++j) out += (j == 0 ? "" : j + 1 == ids.size() ? " and " : ", ") + ids[j];
    return out + " have";
}

std::string page() {
    std::vector<const GateSpec*> by_id(gate_count);
    for (const GateSpec& g : gate_table()) by_id[size_t(g.id)] = &g;
    std::ostringstream out;
    out << substitute(preamble, [&](const std::string& key) -> std::string {
        if (key == "last") return std::to_string(gate_count - 1);
        if (key == "unnamed") return unnamed_ids(by_id);
        return "";
    });
    for (const GateSpec* g : by_id) {
        const GateForm& form = *g->form;
        std::string tuple = "(", meanings;
        for (int j = 0; j < form.length; ++j) {
            tuple += (j ? ", " : "") + std::string(form.items[j].symbol);
            meanings += (j ? "; " : "") + std::string(form.items[j].symbol) + ": " + form.items[j].meaning;
        }
        tuple += form.length == 1 ? ",)" : ")";
        const std::string name = g->name ? std::string("`") + g->name + "`"
                                         : std::string("(none)") + (g->alias ? std::string(" ") + g->alias : "");
        out << "| " << int(g->id) << " | " << name << " | `" << tuple << "` | " << meanings << " | " << action(*g)
            << " | " << read_order(form) << " |\n";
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
