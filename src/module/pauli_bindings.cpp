// Python entry point of the Pauli expectation values: the qubit list and strings as the Pauli-rotation gate
// reads them, the coefficients as a list of reals, results shaped as the other measurements shape theirs.
#include "module/pauli_bindings.hpp"

#include <cstring>
#include <vector>

#include "engine/call.hpp"
#include "engine/pauli.hpp"
#include "module/convert.hpp"
#include "module/device_work.hpp"
#include "module/gate_params.hpp"
#include "module/numpy_objects.hpp"
#include "module/results.hpp"

namespace {

// The strings: one (single) or a list or tuple of them, each over k qubits, into paulis[j * k + i].
ErrorCode read_strings(PyInput obj, int64_t k, bool& single, std::vector<Pauli>& paulis, int64_t& M) {
    single = PyUnicode_Check(obj.ptr());
    if (!single && !PyList_Check(obj.ptr()) && !PyTuple_Check(obj.ptr())) return code::bad_value;
    M = single ? 1 : int64_t(PySequence_Fast_GET_SIZE(obj.ptr()));
    paulis.resize(size_t(M * k));
    SmallList<Pauli> one;
    for (int64_t j = 0; j < M; ++j) {
        const nb::handle item = single ? nb::handle(obj) : nb::handle(PySequence_Fast_GET_ITEM(obj.ptr(), j));
        if (ErrorCode e = read_pauli_string(item, k, one)) return error_with_detail(e, j + 1);
        std::memcpy(paulis.data() + j * k, one.data(), size_t(k));
    }
    return code::ok;
}

// None, or M reals (one real for a single string).
ErrorCode read_coefficients(PyInput obj, int64_t M, bool single, RealList& out) {
    if (ErrorCode e = convert_reals(obj, out)) return e;
    if (out.count == -1 ? !single : out.count != M) return code::length_mismatch;
    return code::ok;
}

nb::object float_array(nb::object shape, const double* values, size_t count) {
    nb::object array = numpy_empty(shape, numpy_objects.float64);
    WritableBuffer buffer(array);
    if (count != 0) std::memcpy(buffer.data(), values, count * 8);  // no values where a batch has no rows
    return array;
}

}  // namespace

nb::tuple pauli_expectation(DeviceArray& state, DeviceArray& work, PyInput qubits, PyInput paulis,
                            PyInput coefficients) {
    ErrorCode read = engine::check_work(state, work);
    if (read == code::ok && state.rows() == 0) read = code::bad_value;
    PositionList list;
    if (read == code::ok) read = read_qubit_list(qubits, engine::whole_qubits(state), 1, list);
    bool single = false;
    std::vector<Pauli> strings;
    int64_t M = 0;
    const int64_t k = list.count;
    if (read == code::ok) read = read_strings(paulis, k, single, strings, M);
    RealList weights;
    const bool weighted = !coefficients.is_none();
    if (read == code::ok && weighted) read = read_coefficients(coefficients, M, single, weights);
    const int64_t R = read == code::ok ? state.rows() : 0;
    std::vector<double> values(size_t(R * M));
    const ErrorCode c = on_device(MemoryLocks({&state, &work}), [&] {
        return engine::pauli_expectations(state, work, list.data(), k, strings.data(), M, read, values.data());
    });
    if (c != code::ok) return none_result(c);
    const bool vector = state.kind == kind_vector;
    if (weighted) {
        std::vector<double> sums(size_t(R), 0.0);
        for (int64_t r = 0; r < R; ++r) {
            for (int64_t j = 0; j < M; ++j) sums[size_t(r)] += weights.data()[j] * values[size_t(r * M + j)];
        }
        if (vector) return nb::make_tuple(nb::float_(sums[0]), 0);
        return nb::make_tuple(float_array(nb::make_tuple(R), sums.data(), sums.size()), 0);
    }
    if (single && vector) return nb::make_tuple(nb::float_(values[0]), 0);
    nb::object shape = single ? nb::make_tuple(R) : vector ? nb::make_tuple(M) : nb::make_tuple(R, M);
    return nb::make_tuple(float_array(shape, values.data(), values.size()), 0);
}
