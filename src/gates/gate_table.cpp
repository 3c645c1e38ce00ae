// The lookup of the gate catalogue by ID, with its rows checked at compile time.
#include "gates/gate_table.hpp"

#include "gates/gate_plan.hpp"

namespace {

// Whether the form's bit value takes the row's default (the list gates' value, whose width is k's).
constexpr bool reads_default(const GateForm& f) {
    for (int j = 0; j < f.step_count; ++j) {
        if (f.steps[j].kind == ReadKind::control_values || f.steps[j].kind == ReadKind::pattern) return true;
    }
    return false;
}

// The row of each gate ID; every ID has exactly one row.
struct RowIndex {
    int8_t row[gate_count];
};

constexpr RowIndex index_rows() {
    RowIndex index{};
    for (int8_t& r : index.row) r = -1;
    for (int i = 0; i < gate_count; ++i) {
        const GateSpec& g = gate_rows::table[i];
        const int id = int(g.id);
        if (id >= gate_count || index.row[id] != -1) throw "a gate ID without exactly one row";
        if (reads_default(*g.form) != (g.default_value != 0)) throw "a default value on a row that reads none, or none";
        index.row[id] = int8_t(i);
    }
    return index;
}
constexpr RowIndex row_of_id = index_rows();

}  // namespace

const GateSpec* find_gate(int64_t id) {
    return id < 0 || id >= gate_count ? nullptr : &gate_rows::table[row_of_id.row[id]];
}

ErrorCode check_gate(const GateSpec& g, const GateArgs& a) {
    if (g.form->angles_per_target() && selection_mode(a.q[0].count, a.angle[0].count) == Selection::mismatch) {
        return code::length_mismatch;
    }
    return code::ok;
}
