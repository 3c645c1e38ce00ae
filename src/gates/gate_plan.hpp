// Shared shape of the gate operations: the selection mode, the launch plan and the kernels over groups of
// target bits, whose index expander the gate family supplies (engine side only).
#pragma once
#include <cstdint>
#include <type_traits>

#include "device/element_math.hpp"
#include "device/launch.hpp"
#include "gates/gate_math.hpp"
#include "gates/gate_types.hpp"
#include "core/error_code.hpp"

// How the targets of a call meet its values, from the target count t (-1: one index) and the value
// count p (-1: one value for every target).
enum class Selection { nothing, one, shared, each, mismatch };

inline Selection selection_mode(int64_t t, int64_t p) {
    if (p == -1) {
        if (t == -1) return Selection::one;
        return t == 0 ? Selection::nothing : Selection::shared;
    }
    if (t == p) return t == 0 ? Selection::nothing : Selection::each;
    return Selection::mismatch;
}

// Index of the value that launch k uses.
inline int64_t value_index(int64_t p, int64_t k) { return p < 0 ? 0 : k; }

// Launches of a call over t target sets (t = -1: the one set at entry 0).
inline int64_t launches_for(int64_t t) { return t < 0 ? 1 : t; }

// Builds K<Amp, Rows>{amp, rows, fields...} for the instantiation with_state_layout picked.
template <template <class, class> class K, class Amp, class Rows, class... Fields>
K<Amp, Rows> kernel_for(Amp* amp, Rows rows, Fields... fields) {
    return K<Amp, Rows>{amp, rows, fields...};
}

// Stages the row table and launches make(amp, rows, k) over `items` threads for every k < launches, in
// order (every grid formed before the first launch); then the completion status.
template <class Make>
ErrorCode launch_each(const DeviceArray& state, const DeviceArray& work, int64_t items, int64_t launches,
                      Make&& make) {
    return with_state_layout(state, work, [&](auto* amp, auto rows) -> ErrorCode {
        return launch_repeated(launches, [&](int64_t k) { return over_items(make(amp, rows, k), items); });
    });
}

// One thread per group of 2^width amplitudes that differ only in the target bits: 2^shift groups a row,
// thread g taking group g & inner_mask of row g >> shift.
struct GroupPlan {
    int64_t items;
    int shift;  // n - width
    uint64_t inner_mask;
    GroupPlan(const DeviceArray& state, int64_t width)
        : items(state.primary.count >> width),
          shift(int(state.qubits() - width)),
          inner_mask((uint64_t(1) << (state.qubits() - width)) - 1) {}
};

// A call over t sets of `width` target bits with p values: checks t against p and, where a set and a row
// are selected, queues make(amp, rows, plan, launch) for per_set launches a set (launch / per_set being
// the set), in order, without waiting in between; then the completion status.
template <class Make>
ErrorCode launch_over_sets(const DeviceArray& state, const DeviceArray& work, int64_t width, int64_t t, int64_t p,
                           int64_t per_set, Make&& make) {
    const Selection mode = selection_mode(t, p);
    if (mode == Selection::mismatch) return code::length_mismatch;
    if (mode == Selection::nothing || state.rows() == 0) return code::ok;
    const GroupPlan plan(state, width);
    return launch_each(state, work, plan.items, per_set * launches_for(t),
                       [&](auto* amp, auto rows, int64_t launch) { return make(amp, rows, plan, launch); });
}

// Builds K<Amp, Rows, Index>{amp, rows, plan, index, fields...}: a group kernel whose Index turns a group
// number into the amplitude index of the group's member with every target bit 0, and whose stretch()
// is 2^(lowest target bit), the run of group numbers it maps to consecutive indices.
template <template <class, class, class> class K, class Amp, class Rows, class Index, class... Fields>
K<Amp, Rows, Index> group_kernel_for(Amp* amp, Rows rows, const GroupPlan& plan, Index index, Fields... fields) {
    return K<Amp, Rows, Index>{amp, rows, plan, index, fields...};
}

// Items [first, first + count) (those below `items`) of a kernel whose items come in aligned stretches of
// `stretch` (a power of two) that address consecutive amplitudes: k.span(g, length) for each stretch's
// part, so that the loop over a part runs over contiguous memory. The items' results are those of the
// per-item calls, whose body is span(g, 1).
template <class F>
DEVICE void run_stretches_with(int64_t first, int64_t count, int64_t items, uint64_t stretch, F&& span) {
    const uint64_t end = uint64_t(first + count < items ? first + count : items);
    for (uint64_t g = uint64_t(first); g < end;) {
        const uint64_t next = (g | (stretch - 1)) + 1;
        const uint64_t stop = next < end ? next : end;
        span(int64_t(g), int64_t(stop - g));
        g = stop;
    }
}
template <class K>
DEVICE void run_stretches(const K& k, int64_t first, int64_t count, int64_t items, uint64_t stretch) {
    run_stretches_with(first, count, items, stretch, [&](int64_t g, int64_t length) { k.span(g, length); });
}

// Items [first, first + count) of a kernel whose target is index bit 0, so that the items of a row of
// `per_row` items address amplitudes two apart: k.span_every_other(g, length) for each row's part.
template <class K>
DEVICE void run_rows_every_other(const K& k, int64_t first, int64_t count, int64_t items, uint64_t per_row) {
    run_stretches_with(first, count, items, per_row, [&](int64_t g, int64_t length) { k.span_every_other(g, length); });
}

// f(j) for j < count: the loop of a span over consecutive amplitudes of each stream (stream[j] being
// item j's), in pieces whose memory a little way ahead is prefetched: with the arithmetic of a complex64
// update in the loop the hardware prefetcher alone leaves the core waiting on memory.
inline constexpr int64_t span_piece = 64;                 // items
inline constexpr uintptr_t prefetch_distance = 1024;      // bytes ahead of a piece
inline constexpr uintptr_t cache_line = 64;

template <class Amp>
DEVICE void prefetch_ahead(const Amp* begin, const Amp* end) {
    const uintptr_t stop = reinterpret_cast<uintptr_t>(end) + prefetch_distance;
    const uintptr_t start = reinterpret_cast<uintptr_t>(begin) + prefetch_distance;
    for (uintptr_t a = start; a < stop; a += cache_line) kd::prefetch(a);
}

template <class F, class... Amp>
DEVICE void each_in_span(int64_t count, F&& f, Amp*... streams) {
    for (int64_t j0 = 0; j0 < count; j0 += span_piece) {
        const int64_t stop = j0 + span_piece < count ? j0 + span_piece : count;
        (prefetch_ahead(streams + j0, streams + stop), ...);
        for (int64_t j = j0; j < stop; ++j) f(j);
    }
}

// The lowest set bit of a nonzero mask.
HOST_DEVICE uint64_t lowest_bit(uint64_t mask) { return mask & (~mask + 1); }

// Consecutive groups of a row whose member indices are consecutive: those that differ only below the
// lowest target bit (the index expander's stretch), at most a row's groups.
template <class Index>
DEVICE uint64_t group_stretch(const GroupPlan& plan, const Index& index) {
    const uint64_t s = index.stretch();
    return s < plan.inner_mask + 1 ? s : plan.inner_mask + 1;
}

// The member of group g whose target bits are all 0.
template <class Amp, class Rows, class Index>
DEVICE Amp* group_base(Amp* state, const Rows& rows, const GroupPlan& plan, const Index& index, int64_t g) {
    return state + rows.base(g >> plan.shift) + int64_t(index(uint64_t(g) & plan.inner_mask));
}

// Multiplies the member of every group whose target bits read pattern_bits by phase.
template <class Amp, class Rows, class Index>
struct pattern_phase_kernel {
    Amp* state;
    Rows rows;
    GroupPlan plan;
    Index index;
    uint64_t pattern_bits;
    Coeff phase;
    DEVICE void operator()(int64_t g) const {
        if (g < plan.items) span(g, 1);
    }
    DEVICE void run(int64_t first, int64_t count) const {
        run_stretches(*this, first, count, plan.items, group_stretch(plan, index));
    }
    DEVICE void span(int64_t g, int64_t count) const {
        Amp* s = group_base(state, rows, plan, index, g) + pattern_bits;
        const Coeff p = phase;
        each_in_span(count, [&](int64_t j) { scale(s[j], p); }, s);
    }
};

// Applies m to the members of every group whose target bits read pattern_a_bits and pattern_b_bits.
template <class Amp, class Rows, class Index>
struct pair_matrix_kernel {
    Amp* state;
    Rows rows;
    GroupPlan plan;
    Index index;
    uint64_t pattern_a_bits, pattern_b_bits;
    Matrix2x2 m;
    DEVICE void operator()(int64_t g) const {
        if (g < plan.items) span(g, 1);
    }
    DEVICE void run(int64_t first, int64_t count) const {
        run_stretches(*this, first, count, plan.items, group_stretch(plan, index));
    }
    DEVICE void span(int64_t g, int64_t count) const {
        Amp* base = group_base(state, rows, plan, index, g);
        Amp* a = base + pattern_a_bits;
        Amp* b = base + pattern_b_bits;
        const Matrix2x2 mat = m;
        each_in_span(count, [&](int64_t j) { gate_math::transform_pair(a[j], b[j], mat); }, a, b);
    }
};
