// Distributed gates: the logical bits a gate needs, their renumbering onto the slice, and the circuit
// loop that exchanges qubits only where the next gate needs a global one.
#include "distributed/gates.hpp"

#include <bit>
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

// Entry i of such a gate as a gate of its own: each listed selection and per-target angle at entry i.
GateArgs entry_of(const GateArgs& a, int64_t i) {
    GateArgs e = a;
    for (PositionList& q : e.q) {
        if (q.count <= 0) continue;
        q.value = q.data()[i];
        q.count = -1;
        q.form = ListForm::scalar;
        q.positions.resize(1);
        q.positions[0] = q.value;
    }
    for (RealList& r : e.angle) {
        if (r.count <= 0) continue;
        r.value = r.data()[i];
        r.count = -1;
        r.values.resize(1);
        r.values[0] = r.value;
    }
    return e;
}

// A gate run entry by entry whose entries act on more qubits than the slice holds (a three-qubit gate on
// slices of two): no exchange makes them local, so it runs on the whole state, which is small (at most
// 2^(2 + g) amplitudes).
bool runs_whole(const DeviceArray& s, const GateSpec& g, const GateArgs& a) {
    int qubits = 0;  // of an entry: one per selection
    for (const PositionList& q : a.q) qubits += q.count != 0;
    return g.form->by_entry() && qubits > s.distribution->local();
}

// The gate's own operation on the whole state, gathered on every process in the single-process layout;
// each process keeps its slice of the result.
ErrorCode run_whole(const GateSpec& g, DeviceArray& state, const DeviceArray& work, const GateArgs& args) {
    if (ErrorCode e = restore_layout(state, work)) return e;
    Whole whole;
    if (ErrorCode e = gather_whole(state, whole)) return e;
    if (ErrorCode e = g.apply(whole.state, whole.work, args, nullptr)) return e;
    return scatter_whole(state, whole);
}

// A gate whose qubits do not fit the slice at once but whose entries, run one by one, do.
bool splits(const DeviceArray& s, const GateSpec& g, const GateArgs& a, uint64_t needed) {
    return std::popcount(needed) > s.distribution->local() && g.form->by_entry() && a.q[0].count > 0 &&
           !runs_whole(s, g, a);
}

// Entry by entry, as the single process runs the gate.
ErrorCode run_entries(const GateSpec& g, DeviceArray& state, const DeviceArray& work, const GateArgs& args) {
    const int64_t t = args.q[0].count;
    std::vector<uint64_t> needs(static_cast<size_t>(t));
    for (int64_t i = 0; i < t; ++i) needs[size_t(i)] = needed_bits(state, entry_of(args, i));
    for (int64_t i = 0; i < t; ++i) {
        const auto next_use = [&](int b) {
            for (int64_t j = i + 1; j < t; ++j) {
                if ((needs[size_t(j)] >> b) & 1) return j;
            }
            return std::numeric_limits<int64_t>::max();
        };
        if (ErrorCode e = make_local(state, needs[size_t(i)], next_use)) return e;
        GateArgs one = entry_of(args, i);
        onto_slice(state, one);
        if (ErrorCode e = g.apply(state, work, one, nullptr)) return e;
    }
    return code::ok;
}

// The sequence with every gate that splits replaced by its entries; origin[j]: the gate entry j came from.
// False when none splits.
bool split_wide_gates(const DeviceArray& s, const GateSequence& gates, GateSequence& out, std::vector<size_t>& origin) {
    GateArgs a;
    bool any = false;
    for (size_t i = 0; i < gates.size() && !any; ++i) {
        gates.unpack(i, a);
        any = splits(s, gates.spec(i), a, needed_bits(s, a));
    }
    if (!any) return false;
    for (size_t i = 0; i < gates.size(); ++i) {
        gates.unpack(i, a);
        const GateSpec& g = gates.spec(i);
        if (!splits(s, g, a, needed_bits(s, a))) {
            out.append(g, a);
            origin.push_back(i);
            continue;
        }
        for (int64_t e = 0; e < a.q[0].count; ++e) {
            out.append(g, entry_of(a, e));
            origin.push_back(i);
        }
    }
    return true;
}

ErrorCode run_sequence(DeviceArray& state, const DeviceArray& work, const GateSequence& gates, size_t& failed_at);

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
        const uint64_t count = g.form->has(ItemKind::unitary) ? uint64_t(1) << (2 * k) : uint64_t(1) << k;
        h.add_bytes(a.coefficients, count * sizeof(Coeff));
    }
    return h.h;
}

ErrorCode run_distributed_gate(const GateSpec& g, DeviceArray& state, const DeviceArray& work, GateArgs args) {
    if (runs_whole(state, g, args)) return run_whole(g, state, work, args);
    const uint64_t needed = needed_bits(state, args);
    if (splits(state, g, args, needed)) return run_entries(g, state, work, args);
    if (ErrorCode e = make_local(state, needed)) return e;
    onto_slice(state, args);
    return g.apply(state, work, args, nullptr);
}

ErrorCode run_distributed_sequence(DeviceArray& state, const DeviceArray& work, const GateSequence& gates,
                                   size_t& failed_at) {
    GateSequence split;
    std::vector<size_t> origin;
    if (!split_wide_gates(state, gates, split, origin)) return run_sequence(state, work, gates, failed_at);
    size_t at = 0;
    const ErrorCode e = run_sequence(state, work, split, at);
    if (e != code::ok) failed_at = origin[at];
    return e;
}

namespace {

ErrorCode run_sequence(DeviceArray& state, const DeviceArray& work, const GateSequence& gates, size_t& failed_at) {
    const size_t count = gates.size();
    const int nl = state.distribution->local();
    std::vector<uint64_t> needs(count);
    std::vector<bool> whole(count);
    {
        GateArgs a;
        for (size_t i = 0; i < count; ++i) {
            gates.unpack(i, a);
            needs[i] = needed_bits(state, a);
            whole[i] = runs_whole(state, gates.spec(i), a);
            // Refused before any gate runs: a qubit list whose qubits cannot all be local at once.
            if (std::popcount(needs[i]) > nl && !whole[i]) {
                failed_at = i;
                return code::unsuitable_arrays;
            }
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
        if (whole[i]) {
            if (ErrorCode e = flush()) return e;
            gates.unpack(i, a);
            if (ErrorCode e = run_whole(gates.spec(i), state, work, a)) {
                failed_at = i;
                return e;
            }
            continue;
        }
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

}  // namespace
