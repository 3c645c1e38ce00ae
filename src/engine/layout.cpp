// Layout calls: the state/ operations on a state held whole; on a spread one the distributed forms, or
// (for a qubit order) only the map of which bit holds which qubit.
#include "engine/layout.hpp"

#include "device/work_buffer.hpp"
#include "distributed/initialize.hpp"
#include "distributed/measure.hpp"
#include "engine/call.hpp"
#include "engine/call_scope.hpp"
#include "measure/collapse.hpp"
#include "measure/sampling_state.hpp"
#include "state/initialize.hpp"
#include "state/normalize.hpp"
#include "state/readback.hpp"
#include "state/reorder.hpp"
#include "state/stack.hpp"

namespace engine {

// A failed read, or on a spread state a disagreement over the flags, ends the call before any row
// is scaled or any flag is written.
ErrorCode normalize(DeviceArray& state, const DeviceArray& work, bool with_flags, ErrorCode read, uint8_t* flags) {
    CallScope call(state, CallKind::normalize);
    if (ErrorCode e = call.begin(read, [&](CallHash& h) { h.add(with_flags); })) return e;
    if (call.spread()) return distributed_normalize(state, work, flags);
    if (state.rows() == 0) return code::ok;
    return normalize_rows(state, work, flags);
}

ErrorCode permute(DeviceArray& state, const DeviceArray& work, const int64_t* order, ErrorCode read) {
    CallScope call(state, CallKind::permute);
    const int n = whole_qubits(state);
    // The reversal is the permutation n - 1, ..., 0.
    int64_t permutation[64] = {};
    // Filled before begin() because the hash covers it. The null test comes first, so three qubits
    // with no order give 2, 1, 0; after a failed read a given order is not looked at and zeros
    // take its place.
    for (int i = 0; i < n; ++i) permutation[i] = order == nullptr ? n - 1 - i : read == code::ok ? order[i] : 0;
    const ErrorCode begun = call.begin(read, [&](CallHash& h) {
        // The null flag keeps two spellings apart: a null order on one process and an explicit n -
        // 1, ..., 0 on another hash differently and do not agree.
        h.add(order == nullptr).add_bytes(permutation, uint64_t(n) * 8);
    });
    if (begun != code::ok) return begun;
    if (call.spread()) {
        permute_map(state, permutation);
        return code::ok;
    }
    if (state.rows() == 0) return code::ok;
    return order == nullptr ? reverse_qubits(state, work) : permute_qubits(state, work, order);
}

ErrorCode copy(DeviceArray& state, const DeviceArray& work, ErrorCode read, DeviceArray& out) {
    CallScope call(state, CallKind::copy);
    if (ErrorCode e = call.begin(read)) return e;
    const ErrorCode c = copy_state(state, work, out);
    // The copy gets a Distribution of its own, starting with the source's map and counters.
    // Sharing the pointer would let a later permute or exchange on one state change what the other
    // records.
    if (c == code::ok && call.spread()) out.distribution = std::make_shared<Distribution>(*state.distribution);
    return c;
}

// count must be at least 1, since items[0] is read before any check. The scope is on out, the
// state being made, so begin() does not look at how the items are held; the loop tests each of
// them.
ErrorCode stack(const DeviceArray* const* items, int64_t count, int64_t total_rows, int32_t dtype,
                DeviceArray& work, DeviceArray& out) {
    CallScope call(out, CallKind::stack);
    const bool fits = fits_work_buffer_for(work, items[0]->qubits(), total_rows, dtype);
    ErrorCode read = fits ? code::ok : code::unsuitable_arrays;
    for (int64_t i = 0; i < count; ++i) {
        if (is_collective(*items[i])) read = code::unsuitable_arrays;  // a spread state is not stacked
    }
    if (ErrorCode e = call.begin(read)) return e;
    return stack_states(items, count, total_rows, dtype, work, out);
}

ErrorCode check_add_qubits(const DeviceArray& state, const DeviceArray& work, int64_t a) {
    if (ErrorCode e = check_whole_work(state, work)) return e;
    // Subtracting from 62 avoids the overflow that adding a huge a to the qubit count could cause.
    // With 60 qubits, a may be 1 or 2, and 3 is refused.
    if (a <= 0 || a > 62 - state.qubits()) return code::unsuitable_arrays;
    return code::ok;
}

ErrorCode add_qubits(DeviceArray& state, const DeviceArray& work, int64_t a, int64_t position, ErrorCode read,
                     std::unique_ptr<DeviceArray>& out) {
    CallScope call(state, CallKind::add_qubits);
    // Refused before begin(), so each process answers by itself without an exchange.
    if (call.spread()) return code::unsuitable_arrays;
    if (ErrorCode e = call.begin(read)) return e;
    // The new qubits' lowest index bit: the bit that the position owns among n + 1 qubits.
    const int n = state.qubits();
    // n + 1 rather than n + a, because the new qubits go in as one block: around 3 existing bits
    // there are 4 places for it, bits 0 to 3, one for each position 0 to 3.
    const int e = int(BitOrder(n + 1, state.default_order).bit_of(position));
    auto wide = std::make_unique<DeviceArray>();
    const ErrorCode c = ::add_qubits(state, work, int(a), e, *wide);
    if (c == code::ok) out = std::move(wide);
    return c;
}

namespace {

// Resets the listed qubits (all when the list is empty) under the counter rule: one draw per row.
ErrorCode reset_and_advance(DeviceArray& state, const DeviceArray& work, const PositionList& list) {
    return draw_with_module_counter(state.rows(), 1, [&](uint32_t seed, uint64_t offset) {
        return reset_qubits(state, work, list.data(), list.count, seed, offset);
    });
}

ErrorCode initialize_whole(DeviceArray& state, const DeviceArray& work, const Initialisation& init) {
    if (state.rows() == 0) return code::ok;
    const int64_t k = init.list.count;
    QubitStateRoom room;
    if (init.joint && init.preparing) {
        // The room is taken before the reset because the reset overwrites the state: a refusal
        // afterwards would leave the qubits reset but not prepared.
        if (ErrorCode c = reserve_qubit_state(work, k, room)) return c;
    }
    if (ErrorCode c = reset_and_advance(state, work, init.list)) return c;
    if (!init.preparing) return code::ok;
    if (init.joint) return insert_qubit_state(state, work, room, init.list.data(), k, init.amplitudes.data());
    return prepare_qubits(state, work, init.list.data(), k, init.p, init.alpha.data(), init.beta.data());
}

// Four processes take up 2 index bits, so a 5-qubit state has 3 local ones and a joint state of 4
// qubits is refused. k was part of the hash, so every process takes the same branch, before
// anything is written.
ErrorCode initialize_spread(DeviceArray& state, const DeviceArray& work, const Initialisation& init) {
    const Distribution& d = *state.distribution;
    const int64_t k = init.list.count;
    // A joint state is written with all its qubits local at once.
    if (init.joint && init.preparing && k > d.local()) return code::unsuitable_arrays;
    QubitStateRoom room;
    if (init.joint && init.preparing) {
        if (ErrorCode c = reserve_qubit_state(work, k, room)) return c;
    }
    const MeasuredBits bits = listed_bits(d.n, state.default_order, init.list.data(), k);
    if (ErrorCode c = distributed_reset(state, work, bits)) return c;
    if (!init.preparing) return code::ok;
    if (init.joint) return distributed_insert(state, work, room, init.list.data(), k, init.amplitudes.data());
    return distributed_prepare(state, work, init.list.data(), k, init.p, init.alpha.data(), init.beta.data());
}

}  // namespace

ErrorCode initialize(DeviceArray& state, const DeviceArray& work, const Initialisation& init, ErrorCode read) {
    CallScope call(state, CallKind::initialize);
    const ErrorCode begun = call.begin(read, [&](CallHash& h) {
        const int64_t k = init.list.count;
        h.add(init.joint).add(init.preparing);
        // After a failed read only the two flags and the read code are hashed, as the lists may be
        // incomplete. Below, a qubit counts 8 bytes and a complex128 value 16.
        if (read != code::ok) return;
        h.add(uint64_t(k)).add_bytes(init.list.data(), uint64_t(k) * 8).add(uint64_t(init.p));
        h.add_bytes(init.alpha.data(), init.alpha.size() * 16).add_bytes(init.beta.data(), init.beta.size() * 16);
        h.add_bytes(init.amplitudes.data(), init.amplitudes.size() * 16);
    });
    if (begun != code::ok) return begun;
    return call.spread() ? initialize_spread(state, work, init) : initialize_whole(state, work, init);
}

}  // namespace engine
