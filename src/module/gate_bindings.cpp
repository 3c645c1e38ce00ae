// 量子门_内核: reads a gate's parameter tuple, in the form its catalogue row names, into plain arguments
// and hands them to the gate's operation.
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

    nb::handle item(int j) const { return PyTuple_GET_ITEM(params, j); }

    // Angle item j (a real or a list of reals).
    ErrorCode angles(int j, RealList& out) const { return error_with_detail(convert_reals(item(j), out), j); }

    // Angle items j, j + 1, j + 2 of equal counts.
    ErrorCode three_angles(int j, GateArgs& a) const {
        for (int i = 0; i < 3; ++i) {
            if (ErrorCode e = angles(j + i, a.angle[i])) return e;
        }
        if (a.angle[0].count != a.angle[1].count || a.angle[0].count != a.angle[2].count) {
            return code::length_mismatch;
        }
        return phase_sum(j + 2, a);
    }

    // The gate's e^{i(φ+λ)} needs φ + λ finite too; a sum that is not fails as λ (item j) would.
    static ErrorCode phase_sum(int j, const GateArgs& a) {
        for (int64_t i = 0; i < a.angle[1].entries(); ++i) {
            if (!std::isfinite(a.angle[1].data()[i] + a.angle[2].data()[i])) {
                return error_with_detail(code::bad_value, j);
            }
        }
        return code::ok;
    }

    // Angle item j where only one real is allowed.
    ErrorCode single_angle(int j, RealList& out) const {
        if (ErrorCode e = convert_reals(item(j), out)) return error_with_detail(e, j);
        if (out.count != -1) return error_with_detail(code::length_mismatch, j);
        return code::ok;
    }

    // Bit value item j of k bits; None gives the fallback. The failure carries `detail`.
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

    ErrorCode selection(int j, PositionList& out, int64_t detail) const {
        return error_with_detail(convert_positions(item(j), n, true, out), detail);
    }

    // Items 0 .. count-1 as the selections of one gate: equal counts and distinct qubits at every index.
    ErrorCode selections(int count, GateArgs& a) const {
        for (int j = 0; j < count; ++j) {
            if (ErrorCode e = selection(j, a.q[j], j)) return e;
        }
        for (int j = 1; j < count; ++j) {
            if (a.q[j].count != a.q[0].count) return code::length_mismatch;
        }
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
        if (a.value[0] == a.value[1]) return error_with_detail(code::equal_basis_states, first_given ? j : j + 1);
        return code::ok;
    }

    // The list L (item 0) of a multi-qubit gate: min_count to 62 distinct qubits.
    ErrorCode qubit_list(int64_t min_count, PositionList& list) const {
        return read_qubit_list(item(0), n, min_count, list);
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

    static constexpr uint64_t all_ones_63 = 0x7FFFFFFFFFFFFFFF;
};

// Reads the tuple in the order of the form's checks; the first failure gives the code.
ErrorCode read_gate(const GateSpec& g, const Reader& r, GateArgs& a, std::optional<HostCoefficients>& coefficients) {
    switch (g.form) {
        case GateForm::targets: return r.selection(0, a.q[0], 0);
        case GateForm::target_angle:
            if (ErrorCode e = r.angles(1, a.angle[0])) return e;
            return r.selection(0, a.q[0], 0);
        case GateForm::target_angle_value:
            if (ErrorCode e = r.angles(1, a.angle[0])) return e;
            if (ErrorCode e = r.bits(2, 1, 1, 2, a.value[0])) return e;
            return r.selection(0, a.q[0], 0);
        case GateForm::target_three_angles:
            if (ErrorCode e = r.three_angles(1, a)) return e;
            return r.selection(0, a.q[0], 0);
        case GateForm::target_matrix:
            if (ErrorCode e = r.matrix(1, a.matrix)) return e;
            return r.selection(0, a.q[0], 0);
        case GateForm::pair: return r.selections(2, a);
        case GateForm::pair_value:
            if (ErrorCode e = r.bits(2, 1, 1, 2, a.value[0])) return e;
            return r.selections(2, a);
        case GateForm::pair_angle:
            if (ErrorCode e = r.angles(2, a.angle[0])) return e;
            return r.selections(2, a);
        case GateForm::pair_angle_value:
            if (ErrorCode e = r.bits(3, 1, 1, 3, a.value[0])) return e;
            if (ErrorCode e = r.angles(2, a.angle[0])) return e;
            return r.selections(2, a);
        case GateForm::pair_angle_pattern:
            if (ErrorCode e = r.angles(2, a.angle[0])) return e;
            if (ErrorCode e = r.bits(3, 2, 3, 3, a.value[0])) return e;
            return r.selections(2, a);
        case GateForm::pair_three_angles_value:
            if (ErrorCode e = r.bits(5, 1, 1, 5, a.value[0])) return e;
            if (ErrorCode e = r.three_angles(2, a)) return e;
            return r.selections(2, a);
        case GateForm::pair_matrix_value:
            if (ErrorCode e = r.bits(3, 1, 1, 3, a.value[0])) return e;
            if (ErrorCode e = r.matrix(2, a.matrix)) return e;
            return r.selections(2, a);
        case GateForm::pair_angle_subspace:
            if (ErrorCode e = r.angles(2, a.angle[0])) return e;
            if (ErrorCode e = r.subspace(3, a)) return e;
            return r.selections(2, a);
        case GateForm::pair_three_angles_subspace:
            if (ErrorCode e = r.three_angles(2, a)) return e;
            if (ErrorCode e = r.subspace(5, a)) return e;
            return r.selections(2, a);
        case GateForm::pair_matrix_subspace:
            if (ErrorCode e = r.matrix(2, a.matrix)) return e;
            if (ErrorCode e = r.subspace(3, a)) return e;
            return r.selections(2, a);
        case GateForm::triple_pattern:
            if (ErrorCode e = r.bits(3, 2, 3, 3, a.value[0])) return e;
            return r.selections(3, a);
        case GateForm::triple_angle_pattern:
            if (ErrorCode e = r.angles(3, a.angle[0])) return e;
            if (ErrorCode e = r.bits(4, 3, 7, 4, a.value[0])) return e;
            return r.selections(3, a);
        case GateForm::triple_value:
            if (ErrorCode e = r.bits(3, 1, 1, 3, a.value[0])) return e;
            return r.selections(3, a);
        case GateForm::list_controls: {
            if (ErrorCode e = r.qubit_list(2, a.q[0])) return e;
            const int k = int(a.q[0].count);
            return r.bits(1, k - 1, g.default_value, error_detail::control_values(k), a.value[0]);
        }
        case GateForm::list_angle_pattern: {
            if (ErrorCode e = r.qubit_list(2, a.q[0])) return e;
            const int k = int(a.q[0].count);
            if (ErrorCode e = r.single_angle(1, a.angle[0])) return e;
            return r.bits(2, k, g.default_value, error_detail::pattern(k), a.value[0]);
        }
        case GateForm::list_angle_subspace:
            if (ErrorCode e = r.qubit_list(2, a.q[0])) return e;
            if (ErrorCode e = r.single_angle(1, a.angle[0])) return e;
            return r.list_subspace(2, int(a.q[0].count), a);
        case GateForm::list_three_angles_subspace:
            if (ErrorCode e = r.qubit_list(2, a.q[0])) return e;
            for (int i = 0; i < 3; ++i) {
                if (ErrorCode e = r.single_angle(1 + i, a.angle[i])) return e;
            }
            if (ErrorCode e = Reader::phase_sum(3, a)) return e;
            return r.list_subspace(4, int(a.q[0].count), a);
        case GateForm::list_matrix_subspace:
            if (ErrorCode e = r.qubit_list(2, a.q[0])) return e;
            if (ErrorCode e = r.matrix(1, a.matrix)) return e;
            return r.list_subspace(2, int(a.q[0].count), a);
        case GateForm::pauli_string: {
            if (ErrorCode e = r.single_angle(1, a.angle[0])) return e;
            if (ErrorCode e = r.qubit_list(1, a.q[0])) return e;
            const int64_t k = a.q[0].count;
            return error_with_detail(read_pauli_string(r.item(2), k, a.pauli), error_detail::pauli_string(k));
        }
        case GateForm::list_diagonal: {
            if (ErrorCode e = r.qubit_list(1, a.q[0])) return e;
            const int64_t k = a.q[0].count;
            if (ErrorCode e = read_diagonal(r.item(1), k, coefficients.emplace())) {
                return error_with_detail(e, error_detail::coefficients(k));
            }
            a.coefficients = coefficients->data();
            return code::ok;
        }
        case GateForm::list_unitary: {
            if (ErrorCode e = r.qubit_list(1, a.q[0])) return e;
            const int64_t k = a.q[0].count;
            if (ErrorCode e = read_unitary(r.item(1), k, coefficients.emplace())) {
                return error_with_detail(e, error_detail::coefficients(k));
            }
            a.coefficients = coefficients->data();
            return code::ok;
        }
    }
    return code::internal;
}

}  // namespace

ErrorCode read_gate_call(const GateSpec& g, PyObject* params, int n, GateArgs& args,
                         std::optional<HostCoefficients>& coefficients) {
    if (ErrorCode e = read_gate(g, Reader{params, n}, args, coefficients)) return e;
    return check_gate(g, args);
}

int apply_gate(int64_t gate, DeviceArray& state, DeviceArray& work, nb::tuple params) {
    ErrorCode read = engine::check_work(state, work);
    const GateSpec* g = find_gate(gate);
    if (read == code::ok && (g == nullptr || PyTuple_GET_SIZE(params.ptr()) != g->tuple_length)) {
        read = code::unsuitable_arrays;
    }
    GateArgs args;
    std::optional<HostCoefficients> coefficients;  // only the diagonal and unitary gates hold one
    if (read == code::ok) read = read_gate(*g, Reader{params.ptr(), engine::whole_qubits(state)}, args, coefficients);
    return on_device(MemoryLocks({&state, &work}), [&] { return engine::apply_gate(state, work, gate, g, args, read); });
}
