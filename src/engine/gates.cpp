// Gates and circuits: the gate's operation or the circuit planner on a state held whole; the distributed
// forms (qubits made local by exchanges first) on a spread one, after the processes agree on the call.
#include "engine/gates.hpp"

#include "distributed/gates.hpp"
#include "engine/call_scope.hpp"
#include "gates/circuit.hpp"

namespace engine {

ErrorCode apply_gate(DeviceArray& state, const DeviceArray& work, int64_t id, const GateSpec* g, GateArgs& args,
                     ErrorCode read) {
    CallScope call(state, CallKind::gate);
    if (!call.spread()) {
        if (ErrorCode e = call.begin(read)) return e;
        return g->apply(state, work, args, nullptr);  // the operation makes the gate's checks
    }
    if (read == code::ok) read = check_gate(*g, args);
    const ErrorCode begun = call.begin(read, [&](CallHash& h) {
        h.add(uint64_t(id));
        if (read == code::ok) h.add(hash_gate(*g, args));
    });
    if (begun != code::ok) return begun;
    return run_distributed_gate(*g, state, work, std::move(args));
}

CircuitOutcome run_circuit(DeviceArray& state, const DeviceArray& work, const GateSequence& gates, int64_t items,
                           int64_t failed_item, ErrorCode read, size_t* sweeps, size_t first) {
    CallScope call(state, CallKind::circuit);
    if (sweeps != nullptr && call.spread()) return {code::unsuitable_arrays, -1};  // counted on a state held whole
    // On a state held whole the run is planned first: what it takes is reserved as the call begins.
    SequencePlan plan;
    size_t stopped_at = first;
    if (!call.spread() && read == code::ok) {
        if (ErrorCode e = plan_gate_sequence(state, work, gates, first, plan, stopped_at)) return {e, int64_t(stopped_at)};
        if (sweeps != nullptr) {
            *sweeps = plan.sweeps;
            return {code::ok, int64_t(plan.sweeps)};
        }
    }
    const ErrorCode begun = call.begin(read, plan.upload, [&](CallHash& h) {
        GateArgs args;
        for (size_t i = 0; i < gates.size(); ++i) {
            gates.unpack(i, args);
            h.add(hash_gate(gates.spec(i), args));
        }
        h.add(uint64_t(items)).add(uint64_t(failed_item));
    });
    if (begun != code::ok && begun == read) return {begun, failed_item};
    // A refused reservation or an interrupt: no gate from `first` on ran. A spread state's refusals
    // (a disagreement, a call within a call) name no item.
    if (begun != code::ok) return {begun, call.spread() ? -1 : int64_t(first)};
    const ErrorCode e = call.spread() ? run_distributed_sequence(state, work, gates, stopped_at)
                                      : run_planned_sequence(state, work, gates, first, plan, stopped_at);
    if (e != code::ok) return {e, int64_t(stopped_at)};
    return {code::ok, int64_t(gates.size())};
}

}  // namespace engine
