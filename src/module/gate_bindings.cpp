// 量子门_内核: reads a gate's parameter tuple, step by step as its row's form lists them, into plain
// arguments and hands them to the engine.
#include "module/gate_bindings.hpp"

#include <cmath>
#include <optional>

#include "engine/call.hpp"
#include "engine/gates.hpp"
#include "gates/gate_table.hpp"
#include "module/convert.hpp"
#include "module/device_work.hpp"
#include "module/gate_params.hpp"

namespace {

// One parameter tuple being read.
struct Reader {
    PyObject* params;
    int n;
    int widest;  // the most qubits a qubit list may name on the state (a distributed state's slice)

    // PyTuple_GET_ITEM checks no bounds and returns a borrowed reference, so j must lie below the
    // tuple's length; apply_gate compares that length with the catalogue row before it builds a
    // reader.
    nb::handle item(int j) const { return PyTuple_GET_ITEM(params, j); }

    // Angle item j (a real or a list of reals).
    ErrorCode angles(int j, RealList& out) const { return error_with_detail(convert_reals(item(j), out), j); }

    // Angle items j, j + 1, j + 2 of equal counts.
    ErrorCode three_angles(int j, GateArgs& a) const {
        for (int i = 0; i < 3; ++i) {
            if (ErrorCode e = angles(j + i, a.angle[i])) return e;
        }
        // A single real carries count -1, so this also refuses a single real beside a list: three
        // single reals pass, and so do three lists of four, but counts -1, 4, 4 fail.
        if (a.angle[0].count != a.angle[1].count || a.angle[0].count != a.angle[2].count) {
            return code::length_mismatch;
        }
        return phase_sum(j + 2, a);
    }

    // The gate's e^{i(φ+λ)} needs φ + λ finite too; a sum that is not fails as λ (item j) would.
    static ErrorCode phase_sum(int j, const GateArgs& a) {
        // Two finite angles can still overflow when added: 1e308 + 1e308 exceeds the largest
        // double and becomes infinity. The index runs over both lists at once, which needs their
        // counts to be equal already.
        for (int64_t i = 0; i < a.angle[1].entries(); ++i) {
            if (!std::isfinite(a.angle[1].data()[i] + a.angle[2].data()[i])) {
                return error_with_detail(code::bad_value, j);
            }
        }
        return code::ok;
    }

    // Angle items j .. j + count - 1 where only one real each is allowed; three of them need φ + λ finite.
    ErrorCode single_angles(int j, int count, GateArgs& a) const {
        for (int i = 0; i < count; ++i) {
            RealList& out = a.angle[i];
            if (ErrorCode e = convert_reals(item(j + i), out)) return error_with_detail(e, j + i);
            if (out.count != -1) return error_with_detail(code::length_mismatch, j + i);
        }
        return count == 3 ? phase_sum(j + 2, a) : code::ok;
    }

    // Bit value item j of k bits; None gives the fallback. The failure carries `detail`.
    ErrorCode bits(int j, int k, uint64_t fallback, int64_t detail, uint64_t& out, bool* given = nullptr) const {
        const nb::handle obj = item(j);
        if (given != nullptr) *given = !obj.is_none();
        if (obj.is_none()) {
            // The fallback is stored as passed, without a check against k, so it may carry bits
            // above the lowest k; list_subspace relies on this and masks before it compares.
            out = fallback;
            return code::ok;
        }
        return error_with_detail(read_bit_value(obj, k, out), detail);
    }

    ErrorCode matrix(int j, Matrix2x2& out) const { return error_with_detail(read_matrix_2x2(item(j), out), j); }

    ErrorCode selection(int j, PositionList& out, int64_t detail) const {
        return error_with_detail(convert_positions(item(j), n, true, out), detail);
    }

    // Items 0 .. count-1 as the selections of one gate: equal counts and distinct qubits at every index.
    ErrorCode selections(int count, GateArgs& a) const {
        // Every selection is converted before any counts are compared, so a bad qubit in a later
        // item is reported ahead of a length mismatch between earlier ones.
        for (int j = 0; j < count; ++j) {
            if (ErrorCode e = selection(j, a.q[j], j)) return e;
        }
        for (int j = 1; j < count; ++j) {
            if (a.q[j].count != a.q[0].count) return code::length_mismatch;
        }
        // Only qubits at the same index must differ, since each index is one gate application.
        // Selections [0, 1] and [1, 0] pass as the pairs (0, 1) and (1, 0); [0, 1] and [1, 1] fail
        // at index 1.
        for (int64_t i = 0; i < a.q[0].entries(); ++i) {
            for (int x = 0; x < count; ++x) {
                for (int y = x + 1; y < count; ++y) {
                    if (a.q[x].data()[i] == a.q[y].data()[i]) return code::repeated_entry;
                }
            }
        }
        return code::ok;
    }

    // The two basis states of a two-qubit subspace, items j (default 1) and j + 1 (default 2); they differ.
    ErrorCode subspace(int j, GateArgs& a) const {
        bool first_given = false;
        if (ErrorCode e = bits(j, 2, 1, j, a.value[0], &first_given)) return e;
        if (ErrorCode e = bits(j + 1, 2, 2, j + 1, a.value[1])) return e;
        // The error points at an item the caller really gave. With (2, None) the second state
        // defaults to 2 and the first item is blamed; with (None, 1) the first defaults to 1 and
        // the second is blamed; with (1, 1) it is the first.
        if (a.value[0] == a.value[1]) return error_with_detail(code::equal_basis_states, first_given ? j : j + 1);
        return code::ok;
    }

    // The list L (item 0) of a multi-qubit gate: min_count to 62 distinct qubits.
    ErrorCode qubit_list(int64_t min_count, PositionList& list) const {
        if (ErrorCode e = read_qubit_list(item(0), n, min_count, list)) return e;
        // Before the items that follow are read: a diagonal or unitary of a wide list is large.
        return list.count > widest ? code::unsuitable_arrays : code::ok;
    }

    // The two basis states of a k-qubit subspace, items j (default 0) and j + 1 (default all ones).
    ErrorCode list_subspace(int j, int k, GateArgs& a) const {
        bool first_given = false;
        if (ErrorCode e = bits(j, k, 0, error_detail::basis_a(k), a.value[0], &first_given)) return e;
        if (ErrorCode e = bits(j + 1, k, all_ones_63, error_detail::basis_b(k), a.value[1])) return e;
        const uint64_t low = (uint64_t(1) << k) - 1;
        if (((a.value[0] ^ a.value[1]) & low) == 0) {
            return error_with_detail(code::equal_basis_states, error_detail::equal_bases(first_given));
        }
        return code::ok;
    }

    // The host coefficients of item j (a diagonal or a unitary over the list of k qubits), held by `held`.
    ErrorCode coefficients(int j, int64_t k, ErrorCode (*read)(nb::handle, int64_t, HostCoefficients&), GateArgs& a,
                           std::optional<HostCoefficients>& held) const {
        if (ErrorCode e = read(item(j), k, held.emplace())) return error_with_detail(e, error_detail::coefficients(k));
        a.coefficients = held->data();
        return code::ok;
    }

    // Serves as "all ones" for every k up to 62, so the default need not be built per list length;
    // the bits above k have no meaning.
    static constexpr uint64_t all_ones_63 = 0x7FFFFFFFFFFFFFFF;
};

// One step of a tuple's reading (gates/gate_forms.hpp); k, the list's length, is read before it is used.
ErrorCode read_step(const ReadStep& step, const GateSpec& g, const Reader& r, GateArgs& a,
                    std::optional<HostCoefficients>& coefficients) {
    const int j = step.item;
    const int k = int(a.q[0].count);
    switch (step.kind) {
        case ReadKind::selections: return r.selections(step.count, a);
        case ReadKind::angles: return r.angles(j, a.angle[0]);
        case ReadKind::three_angles: return r.three_angles(j, a);
        case ReadKind::bits: return r.bits(j, step.count, step.fallback, j, a.value[0]);
        case ReadKind::matrix: return r.matrix(j, a.matrix);
        case ReadKind::subspace: return r.subspace(j, a);
        case ReadKind::qubit_list: return r.qubit_list(step.count, a.q[0]);
        case ReadKind::single_angles: return r.single_angles(j, step.count, a);
        case ReadKind::control_values:
            return r.bits(j, k - 1, g.default_value, error_detail::control_values(k), a.value[0]);
        case ReadKind::pattern: return r.bits(j, k, g.default_value, error_detail::pattern(k), a.value[0]);
        case ReadKind::list_subspace: return r.list_subspace(j, k, a);
        case ReadKind::pauli:
            return error_with_detail(read_pauli_string(r.item(j), k, a.pauli), error_detail::pauli_string(k));
        case ReadKind::diagonal: return r.coefficients(j, k, read_diagonal, a, coefficients);
        case ReadKind::unitary: return r.coefficients(j, k, read_unitary, a, coefficients);
    }
    return code::internal;
}

// Reads the tuple in the order of its form's steps; the first failure gives the code.
ErrorCode read_gate(const GateSpec& g, const Reader& r, GateArgs& a, std::optional<HostCoefficients>& coefficients) {
    for (int i = 0; i < g.form->step_count; ++i) {
        if (ErrorCode e = read_step(g.form->steps[i], g, r, a, coefficients)) return e;
    }
    return code::ok;
}

}  // namespace

ErrorCode read_gate_call(const GateSpec& g, PyObject* params, int n, int widest, GateArgs& args,
                         std::optional<HostCoefficients>& coefficients) {
    if (ErrorCode e = read_gate(g, Reader{params, n, widest}, args, coefficients)) return e;
    return check_gate(g, args);
}

int apply_gate(int64_t gate, DeviceArray& state, DeviceArray& work, nb::tuple params) {
    ErrorCode read = engine::check_work(state, work);
    const GateSpec* g = find_gate(gate);
    if (read == code::ok && (g == nullptr || PyTuple_GET_SIZE(params.ptr()) != g->tuple_length())) {
        read = code::unsuitable_arrays;
    }
    GateArgs args;
    std::optional<HostCoefficients> coefficients;  // only the diagonal and unitary gates hold one
    if (read == code::ok) {
        read = read_gate(*g, Reader{params.ptr(), engine::whole_qubits(state), engine::widest_list(state)}, args,
                         coefficients);
    }
    return on_device(MemoryLocks({&state, &work}), [&] { return engine::apply_gate(state, work, gate, g, args, read); });
}
