// Distributed gates: the logical bits a gate needs, their renumbering onto the slice, and the circuit
// loop that exchanges qubits only where the next gate needs a global one.
#include "distributed/gates.hpp"

#include <limits>
#include <vector>

#include "distributed/distribution.hpp"
#include "gates/circuit.hpp"

namespace {

// Logical bits touched by the gate's qubit selections.
uint64_t needed_bits(const DeviceArray& s, const GateArgs& a) {
    uint64_t mask = 0;
    for (const PositionList& q : a.q) {
        if (q.count == 0) continue;
        for (int64_t i = 0; i < q.entries(); ++i) mask |= uint64_t(1) << logical_bit(s, q.data()[i]);
    }
    return mask;
}

// The selections renumbered onto the slice's qubits (all of them local by now).
void onto_slice(const DeviceArray& s, GateArgs& a) {
    for (PositionList& q : a.q) {
        if (q.count == 0) continue;
        for (int64_t i = 0; i < q.entries(); ++i) q.data()[i] = slice_qubit(s, logical_bit(s, q.data()[i]));
        if (q.count < 0) q.value = q.data()[0];
    }
}

}  // namespace

uint64_t hash_gate(const GateSpec& g, const GateArgs& a) {
    CallHash h;
    h.add(uint64_t(g.id));
    for (const PositionList& q : a.q) {
        h.add(uint64_t(q.count));
        if (q.count != 0) h.add_bytes(q.data(), uint64_t(q.entries()) * sizeof(int64_t));
    }
    for (const RealList& r : a.angle) {
        h.add(uint64_t(r.count));
        if (r.count != 0) h.add_bytes(r.data(), uint64_t(r.entries()) * sizeof(double));
    }
    h.add(a.value[0]).add(a.value[1]).add_bytes(&a.matrix, sizeof(a.matrix));
    h.add(uint64_t(a.pauli.size())).add_bytes(a.pauli.data(), uint64_t(a.pauli.size()));
    if (a.coefficients != nullptr) {
        const int64_t k = a.q[0].entries();
        const uint64_t count = g.form == GateForm::list_unitary ? uint64_t(1) << (2 * k) : uint64_t(1) << k;
        h.add_bytes(a.coefficients, count * sizeof(Coeff));
    }
    return h.h;
}

ErrorCode run_distributed_gate(const GateSpec& g, DeviceArray& state, const DeviceArray& work, GateArgs args) {
    if (ErrorCode e = make_local(state, needed_bits(state, args))) return e;
    onto_slice(state, args);
    return g.apply(g, state, work, args, nullptr);
}

ErrorCode run_distributed_sequence(DeviceArray& state, const DeviceArray& work, const GateSequence& gates,
                                   size_t& failed_at) {
    const size_t count = gates.size();
    std::vector<uint64_t> needs(count);
    {
        GateArgs a;
        for (size_t i = 0; i < count; ++i) {
            gates.unpack(i, a);
            needs[i] = needed_bits(state, a);
        }
    }
    GateSequence batch;
    size_t batch_first = 0;
    const auto flush = [&]() -> ErrorCode {
        if (batch.size() == 0) return code::ok;
        size_t at = 0;
        const ErrorCode e = run_gate_sequence(state, work, batch, at);
        if (e != code::ok) failed_at = batch_first + at;
        batch = GateSequence();
        return e;
    };
    const Distribution& d = *state.distribution;
    GateArgs a;
    for (size_t i = 0; i < count; ++i) {
        bool all_local = true;
        for (int b = 0; b < d.n; ++b) all_local = all_local && (!((needs[i] >> b) & 1) || d.holder[b] < d.local());
        if (!all_local) {
            if (ErrorCode e = flush()) return e;
            const auto next_use = [&](int b) {
                for (size_t j = i + 1; j < count; ++j) {
                    if ((needs[j] >> b) & 1) return int64_t(j);
                }
                return std::numeric_limits<int64_t>::max();
            };
            if (ErrorCode e = make_local(state, needs[i], next_use)) {
                failed_at = i;
                return e;
            }
        }
        if (batch.size() == 0) batch_first = i;
        gates.unpack(i, a);
        onto_slice(state, a);
        batch.append(gates.spec(i), a);
    }
    return flush();
}
