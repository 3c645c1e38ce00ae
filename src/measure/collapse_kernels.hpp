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

// Shared-memory words a single-block collapse or reset needs: the slots plus two published values.
inline constexpr size_t collapse_row_shared_bytes = (collapse_row_threads + 2) * sizeof(double);

// The pattern and scale a single-block collapse publishes for its row.
struct PublishedCollapse {
    const uint64_t* pattern;
    const double* scale;
};

// Single-block path (one block per row): publishes pattern = outcome AND mask, zeroes the amplitudes of
// the row that do not show it, sums the survivors and publishes their scale; ends with a barrier.
template <class Amp>
DEVICE PublishedCollapse collapse_single_row(const kd::Block& b, Amp* row, int n, uint64_t outcome, uint64_t mask) {
    double* slot = b.shared<double>();
    auto* pattern = reinterpret_cast<uint64_t*>(slot + b.size());
    double* scale = slot + b.size() + 1;
    b.each([&](int t) {
        if (t == 0) *pattern = outcome & mask;
    });
    b.sync();
    zero_others_and_sum(b, slot, row, 0, int64_t(1) << n, mask, *pattern);
    halving_sum(b, slot);
    b.each([&](int t) {
        if (t == 0) *scale = collapse_scale(slot[0]);
    });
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
    DEVICE void operator()(kd::Block& b) const {
        double* slot = b.shared<double>();
        const int64_t block = b.index();
        const int64_t r = block >> collapse_segments_log2;
        const int64_t length = (int64_t(1) << n) >> collapse_segments_log2;
        const int64_t first = (block & ((int64_t(1) << collapse_segments_log2) - 1)) * length;
        auto* published = reinterpret_cast<uint64_t*>(slot + b.size());
        b.each([&](int t) {
            if (t == 0) *published = outcomes[r] & mask;
        });
        b.sync();
        zero_others_and_sum(b, slot, state + rows.base(r), first, length, mask, *published);
        halving_sum(b, slot);
        b.each([&](int t) {
            if (t == 0) partials[block] = slot[0];
        });
    }
};

// Multi-block path, pass 2: block r adds its row's 512 partials, writes the scale and replaces the
// sampled index by its masked pattern.
struct collapse_scale_kernel {
    const double* partials;
    uint64_t* outcomes;
    uint64_t mask;
    double* scales;
    DEVICE void operator()(kd::Block& b) const {
        const int64_t r = b.index();
        const double total = sum_row_partials(b, partials, collapse_segments_log2, r);
        b.each([&](int t) {
            if (t != 0) return;
            outcomes[r] &= mask;
            scales[r] = collapse_scale(total);
        });
    }
};

// Multi-block path: forms the grids of passes 1 and 2 and of a final pass over `last_items` threads
// (code::grid_impossible before anything is launched when one cannot be formed), then queues passes 1
// and 2. The scales follow the row_count outcomes in the work buffer and the partial sums follow the scales.
template <class Amp, class Rows>
ErrorCode enqueue_collapse_passes(Amp* state, Rows rows, int n, int64_t row_count, uint64_t* outcomes, uint64_t mask,
                                  int64_t last_items, LaunchGrid& last_grid) {
    double* scales = reinterpret_cast<double*>(outcomes + row_count);
    double* partials = scales + row_count;
    const LaunchGrid partial_grid = launch_grid(row_count << collapse_segments_log2);
    const LaunchGrid scale_grid = launch_grid(row_count);
    last_grid = launch_grid(blocks_for(last_items));
    if (partial_grid.x == 0 || scale_grid.x == 0 || last_grid.x == 0) return code::grid_impossible;
    enqueue_blocks(collapse_partial_kernel<Amp, Rows>{state, rows, n, outcomes, mask, partials}, partial_grid,
                   collapse_block_threads, (collapse_block_threads + 1) * sizeof(double));
    enqueue_blocks(collapse_scale_kernel{partials, outcomes, mask, scales}, scale_grid, collapse_block_threads,
                   collapse_block_threads * sizeof(double));
    return code::ok;
}
