// 量子线路_内核: every item read and checked before any gate runs, then the sequence run in tiled groups.
#include "module/circuit_bindings.hpp"

#include <deque>
#include <optional>

#include "core/interrupt.hpp"
#include "engine/call.hpp"
#include "engine/gates.hpp"
#include "gates/gate_sequence.hpp"
#include "module/convert.hpp"
#include "module/device_work.hpp"
#include "module/gate_bindings.hpp"
#include "module/interrupts.hpp"

namespace {

// Reads one item of the sequence into `sequence`, holding its host coefficients in `held`.
ErrorCode read_item(nb::handle item, int n, int widest, GateSequence& sequence,
                    std::deque<std::optional<HostCoefficients>>& held) {
    PyObject* p = item.ptr();
    if (!PyTuple_Check(p) || PyTuple_GET_SIZE(p) != 2) return code::bad_value;
    const nb::handle id_obj = PyTuple_GET_ITEM(p, 0);
    const nb::handle params = PyTuple_GET_ITEM(p, 1);
    int64_t id = 0;
    if (!is_integer_like(id_obj) || !read_integer(id_obj, id) || !PyTuple_Check(params.ptr())) return code::bad_value;
    const GateSpec* g = find_gate(id);
    if (g == nullptr || PyTuple_GET_SIZE(params.ptr()) != g->tuple_length()) return code::unsuitable_arrays;
    GateArgs args;
    std::optional<HostCoefficients> coefficients;
    if (ErrorCode e = read_gate_call(*g, params.ptr(), n, widest, args, coefficients)) return e;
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

// Raises the exception an interrupt's handler set, with the gates applied before the run stopped as its
// __gates_applied__.
[[noreturn]] void raise_with_gates_applied(int64_t applied) {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        PyObject* count = PyLong_FromLongLong(applied);
        if (count == nullptr || PyObject_SetAttrString(value, "__gates_applied__", count) != 0) PyErr_Clear();
        Py_XDECREF(count);
    }
    PyErr_Restore(type, value, traceback);
    throw nb::python_error();
}

// Reads and checks every item, then runs the sequence (or, with sweeps, only counts its sweeps).
nb::tuple run_circuit(DeviceArray& state, DeviceArray& work, PyInput gates, size_t* sweeps) {
    ErrorCode read = engine::check_work(state, work);
    if (read == code::ok && !PyList_Check(gates.ptr()) && !PyTuple_Check(gates.ptr())) read = code::bad_value;
    ReusedSequence reused;
    GateSequence& sequence = reused.sequence;
    std::deque<std::optional<HostCoefficients>> held;
    int64_t items = -1, failed_item = -1;
    if (read == code::ok) {
        const engine::ReadingInputs reading;
        // A tuple of the items as they are now: reading them may run Python code that changes the list.
        const nb::tuple tuple = nb::steal<nb::tuple>(PySequence_Tuple(gates.ptr()));
        items = int64_t(tuple.size());
        sequence.reserve(size_t(items));
        const int n = engine::whole_qubits(state), widest = engine::widest_list(state);
        for (int64_t i = 0; i < items && read == code::ok; ++i) {
            read = read_item(tuple[size_t(i)], n, widest, sequence, held);
            if (read != code::ok) failed_item = i;
        }
    }
    // A run stopped by an interrupt: the interpreter's handler raises (the exception says how many gates
    // were applied) or, where it does not, the run goes on from there.
    size_t first = 0;
    engine::CircuitOutcome outcome;
    for (;;) {
        const interrupt::Taken taken(sweeps == nullptr && !engine::is_collective(state) && take_interrupts());
        outcome = on_device(MemoryLocks({&state, &work}), [&] {
            return engine::run_circuit(state, work, sequence, items, failed_item, read, sweeps, first);
        });
        if (outcome.code != code::interrupted) break;
        if (interrupt_raised()) raise_with_gates_applied(outcome.at);
        first = size_t(outcome.at);
    }
    if (outcome.at < 0) return nb::make_tuple(nb::none(), outcome.code);
    return nb::make_tuple(outcome.at, outcome.code);
}

}  // namespace

nb::tuple apply_circuit(DeviceArray& state, DeviceArray& work, PyInput gates) { return run_circuit(state, work, gates, nullptr); }

nb::tuple count_circuit_sweeps(DeviceArray& state, DeviceArray& work, PyInput gates) {
    size_t sweeps = 0;
    return run_circuit(state, work, gates, &sweeps);
}
