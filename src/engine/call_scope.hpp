// One engine call from its arguments as read to its first write: the agreement between processes on a
// spread state, and the hooks of the call's reservation and interrupt checks.
#pragma once
#include <cstdint>

#include "core/error_code.hpp"
#include "core/interrupt.hpp"
#include "device/device_array.hpp"
#include "device/scratch.hpp"
#include "distributed/distribution.hpp"
#include "engine/call.hpp"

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
    // every process's answer. Then what the call names in `needs` is reserved, held until the scope ends,
    // and a last interrupt check is made: past begin() only a device fault stops the call. A call made
    // while the thread reads another's inputs (ReadingInputs) answers code::call_within_call first, on a
    // spread state, without agreeing.
    template <class Describe>
    ErrorCode begin(ErrorCode read, const UploadNeeds& needs, Describe&& describe) {
        if (spread() && ReadingInputs::active()) return code::call_within_call;
        if (ErrorCode e = agreed(read, describe)) return e;
        if (ErrorCode e = reserve(needs)) return e;
        return interrupted();
    }
    template <class Describe>
    ErrorCode begin(ErrorCode read, Describe&& describe) {
        return begin(read, UploadNeeds{}, describe);
    }
    ErrorCode begin(ErrorCode read) {
        return begin(read, [](CallHash&) {});
    }

    // After a step whose outcome may differ between processes: where one process's differs, every process
    // answers code::processes_disagree; otherwise the outcome stands.
    ErrorCode agree_on(ErrorCode outcome) {
        return agreed(outcome, [](CallHash&) {});
    }

    // Where everything the call can fail for want of beyond its work buffer (the scratch block, host
    // staging) is taken before its first write. A spread state's call takes its own as it goes (its
    // processes would have to agree on a refusal).
    ErrorCode reserve(const UploadNeeds& needs) { return spread() ? code::ok : reservation_.take(needs); }
    // The call's last interrupt check before it writes: code::interrupted where the calling thread takes
    // interrupts (core/interrupt.hpp) and one is pending. A spread state's call runs whole (its processes
    // would first have to agree on stopping), so its interrupt is raised after it. A circuit's checks
    // between its groups belong in its run, which reports how far it got.
    ErrorCode interrupted() const {
        return !spread() && interrupt::pending() ? code::interrupted : code::ok;
    }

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
    Reservation reservation_;
};

}  // namespace engine
