// 量子线路_内核: every item read and checked before any gate runs, then the sequence run in tiled groups.
#include "module/circuit_bindings.hpp"

#include <deque>
#include <optional>

#include "gates/circuit.hpp"
#include "gates/gate_sequence.hpp"
#include "module/convert.hpp"
#include "module/device_work.hpp"
#include "module/distributed_bindings.hpp"
#include "module/gate_bindings.hpp"

namespace {

// Reads item `index` of the sequence into `sequence`, holding its host coefficients in `held`.
ErrorCode read_item(nb::handle item, int n, GateSequence& sequence, std::deque<std::optional<HostCoefficients>>& held) {
    PyObject* p = item.ptr();
    if (!PyTuple_Check(p) || PyTuple_GET_SIZE(p) != 2) return code::bad_value;
    const nb::handle id_obj = PyTuple_GET_ITEM(p, 0);
    const nb::handle params = PyTuple_GET_ITEM(p, 1);
    int64_t id = 0;
    if (!is_integer_like(id_obj) || !read_integer(id_obj, id) || !PyTuple_Check(params.ptr())) return code::bad_value;
    const GateSpec* g = find_gate(id);
    if (g == nullptr || PyTuple_GET_SIZE(params.ptr()) != g->tuple_length) return code::unsuitable_arrays;
    GateArgs args;
    std::optional<HostCoefficients> coefficients;
    if (ErrorCode e = read_gate_call(*g, params.ptr(), n, args, coefficients)) return e;
    if (coefficients) held.push_back(std::move(coefficients));
    sequence.append(*g, args);
    return code::ok;
}

// A sequence whose storage the thread's next circuit reuses (fresh pages would fault in on every call);
// a nested call (reading an item may run Python code that calls in again) takes storage of its own.
struct ReusedSequence {
    GateSequence sequence;
    ReusedSequence() {
        if (!spare().empty()) {
            sequence = std::move(spare().back());
            spare().pop_back();
        }
    }
    ~ReusedSequence() {
        sequence.clear();
        if (spare().size() < 2) spare().push_back(std::move(sequence));
    }
    ReusedSequence(const ReusedSequence&) = delete;
    ReusedSequence& operator=(const ReusedSequence&) = delete;

private:
    static std::vector<GateSequence>& spare() {
        thread_local std::vector<GateSequence> kept;
        return kept;
    }
};

}  // namespace

namespace {

// Reads and checks every item, then runs the sequence (or, with sweeps, only counts its sweeps).
nb::tuple run_circuit(DeviceArray& state, DeviceArray& work, PyInput gates, size_t* sweeps) {
    if (!fits_work_buffer(state, work)) return nb::make_tuple(nb::none(), code::unsuitable_arrays);
    if (!PyList_Check(gates.ptr()) && !PyTuple_Check(gates.ptr())) return nb::make_tuple(nb::none(), code::bad_value);
    // A tuple of the items as they are now: reading them may run Python code that changes the list.
    const nb::tuple items = nb::steal<nb::tuple>(PySequence_Tuple(gates.ptr()));
    const size_t count = items.size();
    ReusedSequence reused;
    GateSequence& sequence = reused.sequence;
    std::deque<std::optional<HostCoefficients>> held;
    for (size_t i = 0; i < count; ++i) {
        if (ErrorCode e = read_item(items[i], state.qubits(), sequence, held)) return nb::make_tuple(i, e);
    }
    size_t failed_at = 0;
    if (ErrorCode e = on_device(MemoryLocks({&state, &work}),
                                [&] { return run_gate_sequence(state, work, sequence, failed_at, sweeps); })) {
        return nb::make_tuple(failed_at, e);
    }
    return nb::make_tuple(sweeps != nullptr ? *sweeps : count, code::ok);
}

}  // namespace

nb::tuple apply_circuit(DeviceArray& state, DeviceArray& work, PyInput gates) {
    if (state.distribution) {
        return under_interpreter_lock({&state, &work}, [&] { return distributed_circuit(state, work, gates); });
    }
    return run_circuit(state, work, gates, nullptr);
}

nb::tuple count_circuit_sweeps(DeviceArray& state, DeviceArray& work, PyInput gates) {
    size_t sweeps = 0;
    return run_circuit(state, work, gates, &sweeps);
}
