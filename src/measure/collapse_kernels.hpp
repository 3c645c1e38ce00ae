// Kernels that project rows onto a sampled pattern and renormalise them; shared by collapse measurement
// and qubit reset. Sampled indices live in the work buffer; for the multi-block path they are followed
// by one scale per row and then by 512 partial sums per row.
#pragma once
#include <cstdint>

#include "device/bit_index.hpp"
#include "device/element_math.hpp"
#include "device/launch.hpp"
#include "measure/reductions.hpp"
#include "platform/kernel.hpp"

inline constexpr int collapse_row_threads = 128;      // single-block path (n <= one_block_row_qubits)
inline constexpr int collapse_segments_log2 = 9;      // 512 blocks per row on the multi-block path
inline constexpr int collapse_block_threads = 256;

// 1 / sqrt(total), and 0 for a row with nothing left to renormalise (it stays all zeros).
DEVICE double collapse_scale(double total) { return total > 0 ? 1.0 / kd::sqrt(total) : 0.0; }

// Zeroes the amplitudes of `row` in [first, first + length) whose masked index differs from `pattern`
// and leaves thread t's sum of the survivors' |a|^2 in slot[t].
template <class Amp>
DEVICE void zero_others_and_sum(const kd::Block& b, double* slot, Amp* row, int64_t first, int64_t length,
                                uint64_t mask, uint64_t pattern) {
    b.strided_sum(slot, length, [&](int64_t i) {
        const int64_t c = first + i;
        if ((uint64_t(c) & mask) != pattern) {
            row[c] = Amp{0, 0};
            return 0.0;
        }
        return squared_magnitude(row[c]);
    });
}

// zero_others_and_sum over a whole row of 2^n amplitudes as a device runs it: the row's 2^e survivors are
// pattern | scatter_bits(v, summed, e), the others scatter_bits(q, kept, n - e) | scatter_bits(v, summed, e)
// for q's other than the pattern. Every thread's slot takes the same terms in the same order (a thread
// without survivors keeps an exact 0), but only the threads that have survivors read them, and the
// zeroing is a step of its own over the others alone: no warp splits between reads and writes.
template <class Amp>
DEVICE void sum_survivors_zero_others(const kd::Block& b, double* slot, Amp* row, int n, uint64_t pattern,
                                      const QubitList& summed, uint32_t e, const QubitList& kept) {
    const uint64_t thread_bits = uint64_t(b.size()) - 1;
    uint32_t low = 0;  // survivor bits among a thread's own: 2^low threads have survivors
    while (low < e && ((uint64_t(1) << summed.entries[low]) & thread_bits)) ++low;
    const int64_t carriers = int64_t(1) << low;
    const int64_t survivors = int64_t(1) << e;
    b.each([&](int t) { slot[t] = 0; });
    b.sync();
    b.each_below(carriers, [&](int first) {
        double sum = 0;
        for (int64_t v = first; v < survivors; v += carriers) {
            sum += squared_magnitude(row[pattern | scatter_bits(uint64_t(v), summed, e)]);
            kd::count_flops(1);
        }
        slot[(pattern | scatter_bits(uint64_t(first), summed, low)) & thread_bits] = sum;
    });
    b.each_span(int64_t(1) << n, [&](int64_t first, int64_t count) {
        for (int64_t x = first; x < first + count; ++x) {
            const uint64_t q = scatter_bits(uint64_t(x) >> e, kept, uint32_t(n) - e);
            if (q != pattern) row[q | scatter_bits(uint64_t(x) & uint64_t(survivors - 1), summed, e)] = Amp{0, 0};
        }
    });
}

// Shared memory of a single-block collapse: the threads' slots, then the pattern and scale it publishes.
struct CollapseRowAreas {
    double* slot;
    uint64_t* pattern;
    double* scale;
};
HOST_DEVICE CollapseRowAreas carve_collapse_row(kd::SharedAreas& s, int threads) {
    return {s.take<double>(threads), s.take<uint64_t>(1), s.take<double>(1)};
}

// The pattern and scale a single-block collapse publishes for its row.
struct PublishedCollapse {
    const uint64_t* pattern;
    const double* scale;
};

// Single-block path (one block per row): publishes pattern = outcome AND mask, zeroes the amplitudes of
// the row that do not show it, sums the survivors and publishes their scale; ends with a barrier. The host,
// whose threads run in turn, takes both in one sweep of the row.
template <class Amp>
DEVICE PublishedCollapse collapse_single_row(const kd::Block& b, Amp* row, int n, uint64_t outcome, uint64_t mask,
                                             const QubitList& summed, uint32_t e, const QubitList& kept) {
    kd::SharedAreas shared(b.shared<char>());
    const CollapseRowAreas areas = carve_collapse_row(shared, b.size());
    double* slot = areas.slot;
    uint64_t* pattern = areas.pattern;
    double* scale = areas.scale;
    b.single([&] { *pattern = outcome & mask; });
    b.sync();
    if constexpr (kd::threads_in_turn) {
        zero_others_and_sum(b, slot, row, 0, int64_t(1) << n, mask, *pattern);
    } else {
        sum_survivors_zero_others(b, slot, row, n, *pattern, summed, e, kept);
    }
    halving_sum(b, slot);
    b.single([&] { *scale = collapse_scale(slot[0]); });
    b.sync();
    return {pattern, scale};
}

// Multi-block path, pass 1: block B zeroes the non-matching amplitudes of segment B & 511 of row B >> 9
// and writes the sum of the survivors' |a|^2 to partials[B].
template <class Amp, class Rows>
struct collapse_partial_kernel {
    Amp* state;
    Rows rows;
    int n;
    const uint64_t* outcomes;
    uint64_t mask;
    double* partials;
    int64_t items_per_block() const { return (int64_t(1) << n) >> collapse_segments_log2; }
    // Shared memory: the threads' slots, then the pattern the block publishes.
    struct Areas {
        double* slot;
        uint64_t* published;
    };
    static HOST_DEVICE Areas carve(kd::SharedAreas& s, int threads) { return {s.take<double>(threads), s.take<uint64_t>(1)}; }
    static size_t shared_bytes(unsigned threads) { return kd::shared_bytes_for(carve, int(threads)); }
    DEVICE void operator()(kd::Block& b) const {
        kd::SharedAreas shared(b.shared<char>());
        const Areas areas = carve(shared, b.size());
        double* slot = areas.slot;
        uint64_t* published = areas.published;
        const int64_t block = b.index();
        const int64_t r = block >> collapse_segments_log2;
        const int64_t length = (int64_t(1) << n) >> collapse_segments_log2;
        const int64_t first = (block & ((int64_t(1) << collapse_segments_log2) - 1)) * length;
        b.single([&] { *published = outcomes[r] & mask; });
        b.sync();
        zero_others_and_sum(b, slot, state + rows.base(r), first, length, mask, *published);
        halving_sum(b, slot);
        b.single([&] { partials[block] = slot[0]; });
    }
};

// Multi-block path, pass 2: block r adds its row's 512 partials, writes the scale and replaces the
// sampled index by its masked pattern.
struct collapse_scale_kernel {
    const double* partials;
    uint64_t* outcomes;
    uint64_t mask;
    double* scales;
    static size_t shared_bytes(unsigned threads) { return threads * sizeof(double); }  // one slot a thread
    DEVICE void operator()(kd::Block& b) const {
        const int64_t r = b.index();
        const double total = sum_row_partials(b, partials, collapse_segments_log2, r);
        b.single([&] {
            outcomes[r] &= mask;
            scales[r] = collapse_scale(total);
        });
    }
};
