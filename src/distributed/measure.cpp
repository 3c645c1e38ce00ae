// Distributed probabilities, norms, normalisation, sampling, collapse and gathering.
#include "distributed/measure.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <vector>

#include "device/bit_index.hpp"
#include "device/element_math.hpp"
#include "device/launch.hpp"
#include "device/transfer.hpp"
#include "device/work_buffer.hpp"
#include "distributed/distribution.hpp"
#include "measure/collapse_kernels.hpp"
#include "measure/norms.hpp"
#include "measure/probabilities.hpp"
#include "measure/reductions.hpp"
#include "measure/sampler.hpp"
#include "measure/sampling_state.hpp"
#include "state/create.hpp"
#include "state/normalize.hpp"

namespace {

// Widest leaf of the sampler and the segments per row of the norm and collapse sums, as bits.
constexpr int widest_leaf_bits = 13;
constexpr int row_segment_bits = 9;
constexpr unsigned final_threads = 512;  // the final pass of row_sums

bool needs_whole(const Distribution& d) {
    return d.n <= one_block_row_qubits || d.local() < widest_leaf_bits || d.global > row_segment_bits;
}

ErrorCode link_failure(const Distribution& d, exchange::Result r) {
    exchange::abort_job(*d.group, "exchange of a distributed measurement failed", r);
}

// Device words [0, count) of every process's `count` at device word own_first: all of them, everywhere.
ErrorCode share_device_words(const Distribution& d, double* words, int64_t own_first, int64_t own_count) {
    const int64_t total = own_count << d.global;
    std::vector<double> host(static_cast<size_t>(total));
    if (ErrorCode e = to_host(host.data() + own_first, words + own_first, uint64_t(own_count) * 8)) return e;
    if (exchange::Result r = exchange::all_gather(*d.group, host.data() + own_first, uint64_t(own_count) * 8, host.data())) {
        return link_failure(d, r);
    }
    return to_device(words, host.data(), uint64_t(total) * 8);
}

ErrorCode share_leaves(const void* context, double* level0, int64_t own_first, int64_t own_count) {
    return share_device_words(*static_cast<const Distribution*>(context), level0, own_first, own_count);
}

ErrorCode merge_draws(const void* context, uint64_t* host, uint64_t count) {
    const Distribution& d = *static_cast<const Distribution*>(context);
    if (exchange::Result r = exchange::or_words(*d.group, host, count)) return link_failure(d, r);
    return code::ok;
}

SpreadRow spread_row(const Distribution& d) { return {d.global, d.rank, &d, share_leaves, merge_draws}; }

// The 2^p segment sums of the whole row (p of row_norm_plan(1)) into words[0, 2^p) on every process,
// each process summing its own segments as the single process sums them, where it writes them.
ErrorCode whole_row_partials(const DeviceArray& s, const DeviceArray& w, double* words) {
    const Distribution& d = *s.distribution;
    const RowNormPlan plan = row_norm_plan(1);
    const int own_bits = plan.p - d.global;
    const int64_t first = int64_t(d.rank) << own_bits;
    const ErrorCode e = with_state_layout(s, w, [&](auto* amps, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amps)>;
        using Rows = decltype(rows);
        const row_norm_partial_kernel<Amp, Rows> partial{amps, rows, d.local(), own_bits, words + first};
        return launch_sequence(over_blocks(partial, int64_t(1) << own_bits, plan.threads));
    });
    if (e != code::ok) return e;
    return share_device_words(d, words, first, int64_t(1) << own_bits);
}

template <class Real>
void combine_marginals(const Distribution& d, const std::vector<char>& parts, int kl, const int* local_j,
                       int k, const int64_t* bits, Real* out) {
    const int nl = d.local();
    std::fill(out, out + (int64_t(1) << k), Real(0));
    const Real* part = reinterpret_cast<const Real*>(parts.data());
    for (int r = 0; r < d.size; ++r) {
        uint64_t high = 0;
        for (int j = 0; j < k; ++j) {
            if (bits[j] >= nl && ((r >> (bits[j] - nl)) & 1)) high |= uint64_t(1) << j;
        }
        for (uint64_t u = 0; u < (uint64_t(1) << kl); ++u) {
            uint64_t full = high;
            for (int i = 0; i < kl; ++i) full |= ((u >> i) & 1) << local_j[i];
            // In rank order; with every global bit measured, each outcome has one term (0 + x is x).
            out[full] += part[(uint64_t(r) << kl) + u];
        }
    }
}

// Pass 1 of a collapse over this process's segments (of the single-process length): the survivors'
// sums into partials[b], the others zeroed.
template <class Amp, class Rows>
struct collapse_slice_partial_kernel {
    Amp* state;
    Rows rows;
    int64_t length;
    uint64_t mask;
    uint64_t pattern;
    double* partials;
    int64_t items_per_block() const { return length; }
    static size_t shared_bytes(unsigned threads) { return threads * sizeof(double); }  // one slot a thread
    DEVICE void operator()(kd::Block& b) const {
        double* slot = b.shared<double>();
        zero_others_and_sum(b, slot, state + rows.base(0), b.index() * length, length, mask, pattern);
        halving_sum(b, slot);
        b.single([&] { partials[b.index()] = slot[0]; });
    }
};

// Pass 3: the survivors renormalised in place with the whole state's scale.
template <class Amp, class Rows>
struct collapse_slice_finish_kernel {
    Amp* state;
    Rows rows;
    int64_t count;
    uint64_t mask;
    uint64_t pattern;
    const double* scale;
    DEVICE void operator()(int64_t i) const {
        if (i >= count || (uint64_t(i) & mask) != pattern) return;
        Amp* row = state + rows.base(0);
        row[i] = scaled(row[i], *scale);
    }
};

// Projects the slice onto the sampled index's pattern and renormalises it with the whole state's scale.
ErrorCode collapse_slice(DeviceArray& s, const DeviceArray& w, const MeasuredBits& bits, uint64_t index) {
    const Distribution& d = *s.distribution;
    const int nl = d.local();
    const uint64_t pattern = index & bits.mask;
    const uint64_t local_mask = bits.mask & ((uint64_t(1) << nl) - 1);
    const bool held = ((uint64_t(d.rank) << nl) & bits.mask) == (pattern & ~local_mask);
    // A slice outside the pattern has no survivor: a pattern bit no index shows.
    const uint64_t top = uint64_t(1) << 63;
    const uint64_t mask = held ? local_mask : local_mask | top;
    const uint64_t local_pattern = held ? pattern & local_mask : top;
    uint64_t* outcome = WorkBuffer(w).at<uint64_t>(0);
    double* scale = WorkBuffer(w).at<double>(1);
    double* partials = WorkBuffer(w).at<double>(2);
    const int own_bits = row_segment_bits - d.global;
    const int64_t length = int64_t(1) << (d.n - row_segment_bits);
    return with_state_layout(s, w, [&](auto* amps, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amps)>;
        using Rows = decltype(rows);
        // This slice's segments, written where the single process writes them.
        const int64_t first = int64_t(d.rank) << own_bits;
        const collapse_slice_partial_kernel<Amp, Rows> partial{amps, rows, length, mask, local_pattern, partials + first};
        if (ErrorCode e = launch_sequence(over_blocks(partial, int64_t(1) << own_bits, collapse_block_threads))) return e;
        if (ErrorCode e = share_device_words(d, partials, first, int64_t(1) << own_bits)) return e;
        if (ErrorCode e = to_device(outcome, &pattern, 8)) return e;
        const collapse_slice_finish_kernel<Amp, Rows> finish{amps, rows, int64_t(1) << nl, mask, local_pattern, scale};
        return launch_sequence(over_blocks(collapse_scale_kernel{partials, outcome, bits.mask, scale}, 1,
                                           collapse_block_threads),
                               over_items(finish, int64_t(1) << nl));
    });
}

// Amplitude i of the slice takes what i ^ mask held (mask > 0): a permutation, no arithmetic. Thread g
// swaps the pair whose top mask bit is 0 at g (that bit inserted as 0).
template <class Amp, class Rows>
struct flip_bits_kernel {
    Amp* state;
    Rows rows;
    int64_t count;
    uint64_t mask;
    uint64_t below_top;  // the bits below the mask's top bit
    DEVICE void operator()(int64_t g) const {
        if (g >= count) return;
        Amp* row = state + rows.base(0);
        const uint64_t i = insert_zero(uint64_t(g), below_top);
        const Amp a = row[i];
        row[i] = row[i ^ mask];
        row[i ^ mask] = a;
    }
};

// Index i of the whole state takes what i ^ pattern held: the local bits within the slice, the global
// ones by trading the whole slice with the process whose rank differs in them.
ErrorCode flip_bits(DeviceArray& s, const DeviceArray& w, uint64_t pattern) {
    Distribution& d = *s.distribution;
    const int nl = d.local();
    const uint64_t local = pattern & ((uint64_t(1) << nl) - 1);
    if (local != 0) {
        const uint64_t below_top = (uint64_t(1) << (63 - std::countl_zero(local))) - 1;
        const int64_t count = int64_t(1) << (nl - 1);
        const ErrorCode e = with_state_layout(s, w, [&](auto* amps, auto rows) -> ErrorCode {
            using Amp = std::remove_pointer_t<decltype(amps)>;
            const flip_bits_kernel<Amp, decltype(rows)> flip{amps, rows, count, local, below_top};
            return launch_sequence(over_items(flip, count));
        });
        if (e != code::ok) return e;
    }
    const int partner = d.rank ^ int(pattern >> nl);
    if (partner == d.rank) return code::ok;
    if (ErrorCode e = finish_launch()) return e;
    const uint64_t slice = s.primary.element_size << nl;
    if (exchange::Result r = exchange::swap_blocks(*d.group, s.primary.origin(), slice, 1, slice, partner)) {
        return link_failure(d, r);
    }
    d.bytes_exchanged += slice;
    ++d.swaps;
    return code::ok;
}

// One draw under the module's counter (seed, offset), the whole state's index to `index` on every
// process, and the slice projected onto its pattern.
ErrorCode collapse_spread(DeviceArray& s, const DeviceArray& w, const MeasuredBits& bits, uint32_t seed,
                          uint64_t offset, uint64_t& index) {
    const SpreadRow spread = spread_row(*s.distribution);
    const QubitList every;
    if (ErrorCode e = draw_samples(s, w, every, 0, 1, seed, offset, &index, &spread)) return e;
    return collapse_slice(s, w, bits, index);
}

}  // namespace

ErrorCode distributed_probabilities(DeviceArray& s, const DeviceArray& w, const int64_t* qubits, int64_t k,
                                    void* host) {
    if (ErrorCode e = restore_layout(s, w)) return e;
    const Distribution& d = *s.distribution;
    if (needs_whole(d)) {
        Whole whole;
        if (ErrorCode e = gather_whole(s, whole)) return e;
        return measure_probabilities(whole.state, whole.work, qubits, k, host);
    }
    const int nl = d.local();
    const uint64_t real = s.single_precision() ? 4 : 8;
    if (qubits == nullptr) {
        char* mine = static_cast<char*>(host) + (uint64_t(d.rank) * real << nl);
        if (ErrorCode e = measure_probabilities(s, w, nullptr, nl, mine)) return e;
        if (exchange::Result r = exchange::all_gather(*d.group, mine, real << nl, host)) return link_failure(d, r);
        return code::ok;
    }
    // Outcome bit j is single-process bit bits[j]; the local ones are measured on the slice in the same
    // relative order, the global ones read off the rank.
    int64_t bits[64];
    BitOrder(d.n, s.default_order).bits_least_significant_first(qubits, k, bits);
    int local_j[64];
    int kl = 0;
    for (int j = 0; j < k; ++j) {
        if (bits[j] < nl) local_j[kl++] = j;
    }
    const BitOrder slice_order(nl, s.default_order);
    int64_t slice_qubits[64] = {};
    for (int i = 0; i < kl; ++i) slice_qubits[s.default_order ? kl - 1 - i : i] = slice_order.bit_of(bits[local_j[i]]);
    std::vector<char> parts((real << kl) << d.global);
    char* mine = parts.data() + (uint64_t(d.rank) * real << kl);
    // kl = 0 with a list: the marginal path over every bit of the slice, one outcome.
    if (ErrorCode e = measure_probabilities(s, w, slice_qubits, kl, mine)) return e;
    if (exchange::Result r = exchange::all_gather(*d.group, mine, real << kl, parts.data())) return link_failure(d, r);
    if (s.single_precision()) {
        combine_marginals(d, parts, kl, local_j, int(k), bits, static_cast<float*>(host));
    } else {
        combine_marginals(d, parts, kl, local_j, int(k), bits, static_cast<double*>(host));
    }
    return code::ok;
}

ErrorCode distributed_row_sum(DeviceArray& s, const DeviceArray& w, double* host) {
    if (ErrorCode e = restore_layout(s, w)) return e;
    const Distribution& d = *s.distribution;
    if (needs_whole(d)) {
        Whole whole;
        if (ErrorCode e = gather_whole(s, whole)) return e;
        return row_sums(whole.state, whole.work, host);
    }
    const int p = row_norm_plan(1).p;
    double* words = WorkBuffer(w).at<double>(0);
    if (ErrorCode e = whole_row_partials(s, w, words)) return e;
    double* total = words + (int64_t(1) << p);
    if (ErrorCode e = launch_sequence(over_blocks(partial_sums_total_kernel<double>{words, p, total}, 1, final_threads))) {
        return e;
    }
    return to_host(host, total, 8);
}

ErrorCode distributed_normalize(DeviceArray& s, const DeviceArray& w, uint8_t* flag) {
    if (ErrorCode e = restore_layout(s, w)) return e;
    const Distribution& d = *s.distribution;
    if (needs_whole(d)) {
        Whole whole;
        if (ErrorCode e = gather_whole(s, whole)) return e;
        const ErrorCode c = normalize_rows(whole.state, whole.work, flag);
        if (c != code::ok && c != code::not_normalisable) return c;
        if (ErrorCode e = scatter_whole(s, whole)) return e;
        return c;
    }
    // The work-buffer areas of the single-process two-pass path: partials, factor, flag byte.
    const int p = row_norm_plan(1).p;
    double* partials = WorkBuffer(w).at<double>(0);
    double* factor = partials + (int64_t(1) << p);
    uint8_t* device_flag = WorkBuffer(w).at<uint8_t>((int64_t(1) << p) + 1);
    if (ErrorCode e = whole_row_partials(s, w, partials)) return e;
    if (ErrorCode e = normalize_by_partials(s, w, partials, p, factor, device_flag)) return e;
    if (ErrorCode e = to_host(flag, device_flag, 1)) return e;
    return *flag != 0 ? code::not_normalisable : code::ok;
}

ErrorCode distributed_samples(DeviceArray& s, const DeviceArray& w, const QubitList& measured, uint32_t k,
                              uint64_t shots, uint64_t* host) {
    if (ErrorCode e = restore_layout(s, w)) return e;
    const Distribution& d = *s.distribution;
    if (needs_whole(d)) {
        Whole whole;
        if (ErrorCode e = gather_whole(s, whole)) return e;
        return sample_with_module_counter(whole.state, whole.work, measured, k, shots, host);
    }
    // Level 0 of the whole row's prefix table, with room for draws after it, outgrows the slice's work
    // buffer for many shots on 8 processes and more: a larger one is made for the call.
    const uint64_t level0 = uint64_t(1) << (d.n - sampler_leaf_width(shots));
    DeviceArray larger;
    const DeviceArray* work = &w;
    if (uint64_t(WorkBuffer(w).words()) <= level0) {
        const uint64_t room = std::min<uint64_t>(shots, uint64_t(1) << 16);
        if (ErrorCode e = build_work_buffer(larger, d.local(), 1, s.primary.dtype, int64_t(level0 + room))) return e;
        work = &larger;
    }
    const SpreadRow spread = spread_row(d);
    return draw_with_module_counter(1, shots, [&](uint32_t seed, uint64_t offset) {
        return draw_samples(s, *work, measured, k, shots, seed, offset, host, &spread);
    });
}

ErrorCode distributed_collapse(DeviceArray& s, const DeviceArray& w, const MeasuredBits& bits, uint64_t* host) {
    if (ErrorCode e = restore_layout(s, w)) return e;
    const Distribution& d = *s.distribution;
    if (needs_whole(d)) {
        Whole whole;
        if (ErrorCode e = gather_whole(s, whole)) return e;
        if (ErrorCode e = collapse_with_module_counter(whole.state, whole.work, bits, host)) return e;
        return scatter_whole(s, whole);
    }
    uint64_t index = 0;
    const ErrorCode c = draw_with_module_counter(1, 1, [&](uint32_t seed, uint64_t offset) {
        return collapse_spread(s, w, bits, seed, offset, index);
    });
    if (c != code::ok) return c;
    uint64_t outcome = index & bits.mask;
    if (bits.k >= 1) {
        outcome = 0;
        for (uint32_t j = 0; j < bits.k; ++j) outcome |= ((index >> bits.measured.entries[j]) & 1) << j;
    }
    *host = outcome;
    return code::ok;
}

ErrorCode distributed_reset(DeviceArray& s, const DeviceArray& w, const MeasuredBits& bits) {
    if (ErrorCode e = restore_layout(s, w)) return e;
    const Distribution& d = *s.distribution;
    if (needs_whole(d)) {
        Whole whole;
        if (ErrorCode e = gather_whole(s, whole)) return e;
        const ErrorCode c = draw_with_module_counter(1, 1, [&](uint32_t seed, uint64_t offset) {
            return collapse_measure(whole.state, whole.work, bits, seed, offset, nullptr, Survivors::move_to_zero);
        });
        if (c != code::ok) return c;
        return scatter_whole(s, whole);
    }
    // The collapse leaves each survivor scaled where it was and zeros elsewhere; flipping the measured
    // bits that read 1 moves the survivors to 0 and the zeros onto their places, as the reset does.
    uint64_t index = 0;
    return draw_with_module_counter(1, 1, [&](uint32_t seed, uint64_t offset) {
        if (ErrorCode e = collapse_spread(s, w, bits, seed, offset, index)) return e;
        return flip_bits(s, w, index & bits.mask);
    });
}

ErrorCode gather_amplitudes(DeviceArray& s, const DeviceArray& w, int root, int64_t start, int64_t stop, void* host) {
    if (ErrorCode e = restore_layout(s, w)) return e;
    const Distribution& d = *s.distribution;
    const uint64_t esize = s.primary.element_size;
    std::vector<uint64_t> bytes(size_t(d.size)), offsets(size_t(d.size));
    for (int r = 0; r < d.size; ++r) {
        const int64_t lo = std::max(start, int64_t(r) << d.local());
        const int64_t hi = std::min(stop, int64_t(r + 1) << d.local());
        bytes[size_t(r)] = hi > lo ? uint64_t(hi - lo) * esize : 0;
        offsets[size_t(r)] = hi > lo ? uint64_t(lo - start) * esize : 0;
    }
    std::vector<char> mine(bytes[size_t(d.rank)]);
    if (!mine.empty()) {
        const int64_t lo = std::max(start, d.first_amplitude());
        if (ErrorCode e = to_host(mine.data(), s.primary.origin() + uint64_t(lo - d.first_amplitude()) * esize,
                                  mine.size())) {
            return e;
        }
    }
    if (exchange::Result r = exchange::gather_to(*d.group, mine.data(), bytes.data(), offsets.data(), host, root)) {
        return link_failure(d, r);
    }
    return code::ok;
}
