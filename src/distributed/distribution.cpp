// Qubit maps of distributed states: the exchange of a global and a local bit, the restoration of the
// single-process layout, renumberings of the qubits, and the agreement check of every distributed call.
#include "distributed/distribution.hpp"

#include <algorithm>
#include <vector>

#include "device/bit_order.hpp"
#include "device/transfer.hpp"
#include "device/work_buffer.hpp"
#include "state/create.hpp"
#include "state/reorder.hpp"

// Keeps a distributed state's amplitudes and its holder map in step. exchange_bits trades half a
// slice with a partner process and records the move in holder; restore_layout repeats that until
// the global bits are home, then permutes the slice so that the map is the identity. permute_map
// changes the map alone, leaving the data to a later restore. gather_whole and scatter_whole pass
// through host memory and ignore the map, so the whole state has whatever layout the slices have.
bool Distribution::identity() const {
    for (int b = 0; b < n; ++b) {
        if (holder[b] != b) return false;
    }
    return true;
}

int64_t logical_bit(const DeviceArray& s, int64_t q) { return BitOrder(s.distribution->n, s.default_order).bit_of(q); }

int64_t slice_qubit(const DeviceArray& s, int64_t b) {
    // holder[b] must be below local(), since the bit order used here covers the slice's qubits
    // only.
    return BitOrder(s.distribution->local(), s.default_order).bit_of(s.distribution->holder[b]);
}

ErrorCode exchange_bits(DeviceArray& s, int global_bit, int local_bit) {
    Distribution& d = *s.distribution;
    const int nl = d.local();
    const int j = global_bit - nl;
    const int mine = (d.rank >> j) & 1;
    // This process keeps the half whose local bit equals its own rank bit and trades the other half
    // for the partner's matching half: afterwards the two bits have traded places.
    if (ErrorCode e = finish_launch()) return e;
    const uint64_t esize = s.primary.element_size;
    // With 3 local bits, local_bit = 1 and 8-byte elements, block is 16 bytes and there are 2
    // blocks, 32 bytes apart. A process whose rank bit is 0 trades the bytes at 16 and 48, half of
    // its 64-byte slice.
    const uint64_t block = esize << local_bit;
    const uint64_t blocks = uint64_t(1) << (nl - 1 - local_bit);
    char* first = s.primary.origin() + (mine == 0 ? block : 0);
    if (exchange::Result r = exchange::swap_blocks(*d.group, first, block, blocks, 2 * block, d.rank ^ (1 << j))) {
        exchange::abort_job(*d.group, "exchange of a distributed state failed", r);
    }
    d.bytes_exchanged += block * blocks;
    ++d.swaps;
    // holder is searched by value, because either position may hold any logical bit. The else
    // matters: an entry just set to local_bit would otherwise be changed straight back.
    for (int b = 0; b < d.n; ++b) {
        if (d.holder[b] == global_bit) {
            d.holder[b] = int8_t(local_bit);
        } else if (d.holder[b] == local_bit) {
            d.holder[b] = int8_t(global_bit);
        }
    }
    return code::ok;
}

ErrorCode gather_whole(const DeviceArray& s, Whole& whole) {
    const Distribution& d = *s.distribution;
    whole.state.kind = kind_vector;
    whole.state.default_order = s.default_order;
    if (ErrorCode e = allocate_state(whole.state, d.n, 1, s.primary.dtype)) return e;
    if (ErrorCode e = build_work_buffer(whole.work, d.n, 1, s.primary.dtype, 0)) return e;
    const uint64_t slice = s.primary.element_size << d.local();
    std::vector<char> host(slice << d.global);
    // Rank bits are the top index bits, so slices in rank order form the whole state. With 64-byte
    // slices, rank 3 starts at byte 192.
    char* mine = host.data() + uint64_t(d.rank) * slice;
    if (ErrorCode e = to_host(mine, s.primary.origin(), slice)) return e;
    if (exchange::Result r = exchange::all_gather(*d.group, mine, slice, host.data())) {
        exchange::abort_job(*d.group, "gathering of a distributed state failed", r);
    }
    return to_device(whole.state.primary.origin(), host.data(), slice << d.global);
}

ErrorCode scatter_whole(DeviceArray& s, const Whole& whole) {
    const Distribution& d = *s.distribution;
    const uint64_t slice = s.primary.element_size << d.local();
    std::vector<char> host(slice);
    if (ErrorCode e = to_host(host.data(), whole.state.primary.origin() + uint64_t(d.rank) * slice, slice)) return e;
    return to_device(s.primary.origin(), host.data(), slice);
}

ErrorCode reserve_exchange(Distribution& d) { return exchange::reserve_buffers(*d.group); }

ErrorCode make_local(DeviceArray& s, uint64_t needed) {
    // With all uses equal, the tie rule moves out the highest local position whose bit is not
    // needed.
    return make_local(s, needed, [](int) { return int64_t(0); });
}

ErrorCode restore_layout(DeviceArray& s, const DeviceArray& work) {
    Distribution& d = *s.distribution;
    const int nl = d.local();
    // Each pass brings one global bit home and leaves the earlier ones alone. With 2 local bits
    // and holder {0, 1, 3, 2}, G = 2 first swaps bits 3 and 1, giving {0, 3, 1, 2}, then 2 and 1,
    // giving {0, 3, 2, 1}; G = 3 swaps 3 and 1 and reaches the identity.
    for (int G = nl; G < d.n; ++G) {
        if (d.holder[G] == G) continue;
        if (d.holder[G] >= nl) {
            // Global elsewhere: through the top local bit first.
            if (ErrorCode e = exchange_bits(s, d.holder[G], nl - 1)) return e;
        }
        if (ErrorCode e = exchange_bits(s, G, d.holder[G])) return e;
    }
    if (d.identity()) return code::ok;
    const BitOrder order(nl, s.default_order);
    int64_t permutation[64];
    // The global bits are home by now, so the holders read here are all local. Entry i is the
    // slice qubit that currently holds qubit i.
    for (int i = 0; i < nl; ++i) permutation[i] = order.bit_of(d.holder[order.bit_of(i)]);
    if (ErrorCode e = permute_qubits(s, work, permutation)) return e;
    // Reset only after the permutation succeeds, since until then the map still describes the old
    // order.
    for (int b = 0; b < nl; ++b) d.holder[b] = int8_t(b);
    return code::ok;
}

void permute_map(DeviceArray& s, const int64_t* order) {
    Distribution& d = *s.distribution;
    const BitOrder bits(d.n, s.default_order);
    // A separate array is needed because old entries are still read after new ones are written.
    int8_t holder[64];
    for (int i = 0; i < d.n; ++i) holder[bits.bit_of(i)] = d.holder[bits.bit_of(order[i])];
    std::copy(holder, holder + d.n, d.holder);
}

ErrorCode agree_on_call(const DeviceArray& s, uint64_t call_hash) {
    Distribution& d = *s.distribution;
    // The call count makes processes that are one call out of step differ even when the calls
    // themselves are identical. It advances on a mismatch too.
    const uint64_t h = CallHash().add(call_hash).add(d.calls).add(uint64_t(d.n)).h;
    ++d.calls;
    bool same = false;
    if (exchange::Result r = exchange::agree(*d.group, h, same)) {
        exchange::abort_job(*d.group, "agreement check of a distributed call failed", r);
    }
    return same ? code::ok : code::processes_disagree;
}
