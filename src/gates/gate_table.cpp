// The lookup of the gate catalogue by ID, with its rows checked at compile time.
#include "gates/gate_table.hpp"

#include "gates/gate_plan.hpp"

namespace {

// Whether the form's bit value takes the row's default (the list gates' value, whose width is k's).
constexpr bool reads_default(const GateForm& f) {
    return f.reads(ReadKind::control_values) || f.reads(ReadKind::pattern);
}

// Whether the form's steps read each of its items exactly once, each as an item of its kind.
constexpr bool reads_every_item_once(const GateForm& f) {
    using K = ItemKind;
    int reads[GateForm::max_items] = {};
    bool kinds_agree = true;
    const auto read = [&](int item, K kind) {
        if (item < 0 || item >= f.length) {
            kinds_agree = false;
            return;
        }
        ++reads[item];
        kinds_agree = kinds_agree && f.items[item].kind == kind;
    };
    for (int j = 0; j < f.step_count; ++j) {
        const ReadStep& s = f.steps[j];
        switch (s.kind) {
            case ReadKind::selections:
                for (int i = 0; i < s.count; ++i) read(i, K::qubits);
                break;
            case ReadKind::angles: read(s.item, K::angles); break;
            case ReadKind::three_angles:
                for (int i = 0; i < 3; ++i) read(s.item + i, K::angles);
                break;
            case ReadKind::bits:
            case ReadKind::control_values:
            case ReadKind::pattern:
                read(s.item, K::bits);
                break;
            case ReadKind::matrix: read(s.item, K::matrix); break;
            case ReadKind::subspace:
            case ReadKind::list_subspace:
                read(s.item, K::bits);
                read(s.item + 1, K::bits);
                break;
            case ReadKind::qubit_list: read(0, K::qubit_list); break;
            case ReadKind::single_angles:
                for (int i = 0; i < s.count; ++i) read(s.item + i, K::real);
                break;
            case ReadKind::pauli: read(s.item, K::pauli); break;
            case ReadKind::diagonal: read(s.item, K::diagonal); break;
            case ReadKind::unitary: read(s.item, K::unitary); break;
        }
    }
    for (int i = 0; i < f.length; ++i) kinds_agree = kinds_agree && reads[i] == 1;
    return kinds_agree;
}

// The row of each gate ID; every ID has exactly one row.
struct RowIndex {
    // int8_t holds the rows 0 to 52 and the marker -1; it would stop being enough beyond 128 rows.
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
        if (!reads_every_item_once(*g.form)) throw "a form whose steps do not read each item once, as its kind";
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
