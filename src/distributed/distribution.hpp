// A state spread over P = 2^g processes: each holds 2^(n-g) amplitudes of its one row, split by the top
// g bits of the amplitude index (the global bits). Gates move qubits between global and local bit
// positions by exchanging half of each partner's slice; the map from the single-process bit of a qubit to
// the bit that holds it now is kept here, so that a run of gates on the same qubits swaps only once.
// Measurements first restore the single-process layout, because their sums add amplitudes in the
// order of that layout.
#pragma once
#include <cstdint>
#include <memory>

#include "core/error_code.hpp"
#include "device/device_array.hpp"
#include "platform/mpi/exchange.hpp"

struct Distribution {
    std::shared_ptr<exchange::Group> group;
    int rank = 0;
    int size = 1;
    int global = 0;  // g: P = 2^g
    int n = 0;       // qubits of the whole state
    // holder[b]: the index bit that holds what bit b of the single-process index holds. Bits from
    // n - g up are the rank's bits.
    int8_t holder[64] = {};
    // Distributed calls made on this state; part of every call's agreement check.
    uint64_t calls = 0;
    uint64_t bytes_exchanged = 0;
    uint64_t swaps = 0;

    int local() const { return n - global; }
    bool identity() const;
    // Index of this slice's first amplitude in the single-process state (in the single-process layout).
    int64_t first_amplitude() const { return int64_t(rank) << local(); }
};

// The spread of a state; null for one held whole.
inline Distribution* spread_of(const DeviceArray& s) { return s.distribution.get(); }

// The single-process index bit of qubit q of the state (its bit order over all n qubits).
int64_t logical_bit(const DeviceArray& s, int64_t q);
// Qubit number within the slice of the bit that holds logical bit b (which must be local).
int64_t slice_qubit(const DeviceArray& s, int64_t b);

// Makes every logical bit in `needed` (a mask) local, exchanging with partners where one is global.
// `next_use(b)` ranks the local bits by when they are needed again (larger: later); the latest is moved
// out. The exchange of a qubit pair costs half of the slice each way.
template <class NextUse>
ErrorCode make_local(DeviceArray& s, uint64_t needed, NextUse&& next_use);
ErrorCode make_local(DeviceArray& s, uint64_t needed);

// The single-process layout again: globals put back by exchanges, locals by one permutation of the slice.
ErrorCode restore_layout(DeviceArray& s, const DeviceArray& work);

// Qubit i of the state takes what qubit order[i] held (order: a permutation of the n qubits). Only the
// map changes: the amplitudes move when a measurement or gathering next restores the layout, or not at
// all when gates come first.
void permute_map(DeviceArray& s, const int64_t* order);

// The agreement check every distributed call makes before it changes or reads anything: each process
// offers a hash of the call (its kind, arguments and this state's call count); a mismatch answers
// code::processes_disagree on every process. A failing link ends the job.
ErrorCode agree_on_call(const DeviceArray& s, uint64_t call_hash);

// Takes beforehand what the exchanges of a state need (the buffer they go through, kept with the state's
// group), so that no exchange fails for want of memory on one process while its partner waits; the
// runtime's status.
ErrorCode reserve_exchange(Distribution& d);

// The whole state on this process, in the layout of the slices (the single-process layout once
// restore_layout has run), with a work buffer for it: for states too small to split an operation over.
struct Whole {
    DeviceArray state, work;
};
// Every process's slice into `whole` on every process. A failing link ends the job.
ErrorCode gather_whole(const DeviceArray& s, Whole& whole);
// This process's part of the whole state back into its slice.
ErrorCode scatter_whole(DeviceArray& s, const Whole& whole);

// Swaps the contents of physical bits `global_bit` (>= n - g) and `local_bit` (< n - g) of the index.
ErrorCode exchange_bits(DeviceArray& s, int global_bit, int local_bit);

// FNV-1a over a few words: the call hashes.
struct CallHash {
    uint64_t h = 1469598103934665603ull;
    CallHash& add(uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xff;
            h *= 1099511628211ull;
        }
        return *this;
    }
    CallHash& add_bytes(const void* p, uint64_t bytes) {
        const unsigned char* c = static_cast<const unsigned char*>(p);
        for (uint64_t i = 0; i < bytes; ++i) {
            h ^= c[i];
            h *= 1099511628211ull;
        }
        return *this;
    }
};

template <class NextUse>
ErrorCode make_local(DeviceArray& s, uint64_t needed, NextUse&& next_use) {
    Distribution& d = *s.distribution;
    const int nl = d.local();
    for (int b = 0; b < d.n; ++b) {
        if (!((needed >> b) & 1) || d.holder[b] < nl) continue;
        // The local bit whose logical owner is needed latest; among equals the highest (contiguous halves).
        int best = -1;
        int64_t best_use = -1;
        for (int x = 0; x < d.n; ++x) {
            const int at = d.holder[x];
            if (at >= nl || ((needed >> x) & 1)) continue;
            const int64_t use = next_use(x);
            if (use > best_use || (use == best_use && at > d.holder[best])) {
                best = x;
                best_use = use;
            }
        }
        if (best < 0) return code::unsuitable_arrays;  // more qubits needed at once than the slice has
        if (ErrorCode e = exchange_bits(s, d.holder[b], d.holder[best])) return e;
    }
    return code::ok;
}
