// Writes the gate part of the typing stubs' pattern file (nanobind's stub generator) from the gate table:
// one overload of 量子门_内核 per parameter-tuple type, whose Literal gate IDs take that tuple, and
// each gate constant as a Final so that mypy reads it as its literal ID. The type aliases the items use
// (_Qubits, _Angles, ...) are defined in src/module/stub_signatures.txt. Usage: gate_stubs FILE
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "gates/gate_table.hpp"

namespace {

// The type of an item of each kind, as the stubs write it.
const char* item_type(ItemKind kind) {
    switch (kind) {
        case ItemKind::qubits: return "_Qubits";
        case ItemKind::angles: return "_Angles";
        case ItemKind::real: return "_Real";
        case ItemKind::bits: return "_Bits";
        case ItemKind::matrix: return "_Array";
        case ItemKind::qubit_list: return "_QubitList";
        case ItemKind::pauli: return "str";
        case ItemKind::diagonal: return "_Array";
        case ItemKind::unitary: return "_Array";
    }
    return "object";
}

std::string tuple_type(const GateForm& form) {
    std::string out = "tuple[";
    for (int j = 0; j < form.length; ++j) out += (j ? ", " : "") + std::string(item_type(form.items[j].kind));
    return out + "]";
}

std::string patterns() {
    // The tuple types in the order of their first gate ID, each with its IDs.
    std::vector<const GateSpec*> by_id(gate_count);
    for (const GateSpec& g : gate_table()) by_id[size_t(g.id)] = &g;
    std::vector<std::pair<std::string, std::string>> forms;
    for (const GateSpec* g : by_id) {
        const std::string type = tuple_type(*g->form);
        auto it = forms.begin();
        while (it != forms.end() && it->first != type) ++it;
        if (it == forms.end()) it = forms.insert(forms.end(), {type, ""});
        it->second += (it->second.empty() ? "" : ", ") + std::to_string(int(g->id));
    }
    std::string out =
        "# Generated from the gate table (src/gates/gate_table.hpp) by tools/gate_stubs.cpp at build time.\n\n"
        "C_cuda\\.量子门_内核$:\n"
        "    \\from typing import Literal, overload\n";
    for (size_t i = 0; i < forms.size(); ++i) {
        out += "    @overload\n    def 量子门_内核(gate: Literal[" + forms[i].second +
               "], S: 显存数组, W: 显存数组, parameters: " + forms[i].first + ", /) -> int:" +
               (i == 0 ? "\n        \\doc\n" : " ...\n");
    }
    for (const GateSpec* g : by_id) {
        if (g->name == nullptr) continue;
        out += std::string("\nC_cuda\\.") + g->name + "$:\n    \\from typing import Final\n    " + g->name +
               ": Final = " + std::to_string(int(g->id)) + "\n";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: gate_stubs FILE\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << patterns();
    return out ? 0 : 1;
}
