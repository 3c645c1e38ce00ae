// One engine call from its arguments as read to its first write: the agreement between processes on a
// spread state, and the hooks of the call's reservation and interrupt checks.
#pragma once
#include <cstdint>

#include "core/error_code.hpp"
#include "device/device_array.hpp"
#include "distributed/distribution.hpp"

namespace engine {

// Kinds of call, part of the agreement between processes.
enum class CallKind : uint64_t { create = 1, gather, gate, circuit, probabilities, norm, sample, collapse, copy,
                                 normalize, permute, initialize, density, add_qubits, read, select, share,
                                 bit_order, work_buffer, stack, pauli };

// One call on a state. Its arguments were read (into plain C++ values) by the caller, whose first failure
// is `read`; begin() turns that into the call's outcome before anything runs.
class CallScope {
public:
    CallScope(DeviceArray& state, CallKind kind) : state_(state), kind_(kind) {}

    bool spread() const { return spread_of(state_) != nullptr; }

    // On a spread state, the processes first agree on the call: each offers a hash of it (its kind, what
    // describe(CallHash&) adds of its arguments as read, and `read`), so that a mismatched sequence answers
    // code::processes_disagree everywhere instead of pairing unrelated exchanges; a failed read is then
    // every process's answer. Then the call's resources are reserved and a last interrupt check is made:
    // past begin() only a device fault stops the call.
    template <class Describe>
    ErrorCode begin(ErrorCode read, Describe&& describe) {
        if (ErrorCode e = agreed(read, describe)) return e;
        if (ErrorCode e = reserve()) return e;
        return interrupted();
    }
    ErrorCode begin(ErrorCode read) {
        return begin(read, [](CallHash&) {});
    }

    // After a step whose outcome may differ between processes: where one process's differs, every process
    // answers code::processes_disagree; otherwise the outcome stands.
    ErrorCode agree_on(ErrorCode outcome) {
        return agreed(outcome, [](CallHash&) {});
    }

    // Hook: where everything the call can fail for want of (scratch, uploads, host buffers) is to be
    // reserved before its first write. Nothing is reserved here yet: the operations take what they need.
    ErrorCode reserve() { return code::ok; }
    // Hook: where the call checks for an interrupt before it writes (none is checked yet). On a spread
    // state the processes must agree on an interrupt as on the call. A circuit's checks between its
    // groups belong in its run, which reports how far it got.
    ErrorCode interrupted() const { return code::ok; }

private:
    template <class Describe>
    ErrorCode agreed(ErrorCode read, Describe&& describe) {
        if (spread()) {
            CallHash h;
            h.add(uint64_t(kind_));
            describe(h);
            if (ErrorCode e = agree_on_call(state_, h.add(uint64_t(int64_t(read))).h)) return e;
        }
        return read;
    }

    DeviceArray& state_;
    CallKind kind_;
};

}  // namespace engine
