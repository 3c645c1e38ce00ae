// Shared shape of the gate operations: the selection mode, the launch plan and the kernels over groups of
// target bits, whose index expander the gate family supplies (engine side only).
#pragma once
#include <bit>
#include <cstdint>
#include <type_traits>

#include "device/bit_index.hpp"
#include "device/element_math.hpp"
#include "device/launch.hpp"
#include "gates/gate_math.hpp"
#include "gates/gate_types.hpp"
#include "gates/pair_vectors.hpp"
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
// make may also return a launch of its own (a pair_launch), which is queued as it is.
template <class Make>
ErrorCode launch_each(const DeviceArray& state, const DeviceArray& work, int64_t items, int64_t launches,
                      Make&& make) {
    return with_state_layout(state, work, [&](auto* amp, auto rows) -> ErrorCode {
        return launch_repeated(launches, [&](int64_t k) {
            const auto made = make(amp, rows, k);
            if constexpr (requires { made.enqueue(); }) {
                return made;
            } else {
                return over_items(made, items);
            }
        });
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

// As each_in_span, where packed(j0, length) first takes items j0 .. j0 + k - 1 of a piece in the host's
// vector form (pair_vectors.hpp) and returns k; f(j) takes the rest. Item j of a stream is `Step`
// amplitudes from the one before (2: adjacent pairs, one stream).
template <int64_t Step = 1, class P, class F, class... Amp>
DEVICE void each_in_span_packed(int64_t count, P&& packed, F&& f, Amp*... streams) {
    for (int64_t j0 = 0; j0 < count; j0 += span_piece) {
        const int64_t stop = j0 + span_piece < count ? j0 + span_piece : count;
        (prefetch_ahead(streams + Step * j0, streams + Step * stop), ...);
        for (int64_t j = j0 + packed(j0, stop - j0); j < stop; ++j) f(j);
    }
}
template <int64_t Step = 1, class F, class... Amp>
DEVICE void each_in_span(int64_t count, F&& f, Amp*... streams) {
    each_in_span_packed<Step>(count, [](int64_t, int64_t) { return int64_t(0); }, f, streams...);
}

// transform_pair on the pairs (a[j], b[j]) of a span; on the pairs (s[2j], s[2j + 1]) for adjacent ones.
template <class Amp>
DEVICE void transform_span(Amp* a, Amp* b, int64_t count, const Matrix2x2& m) {
    each_in_span_packed(count, [&](int64_t j0, int64_t length) { return pair_vectors::transform(a + j0, b + j0, length, m); },
                        [&](int64_t j) { gate_math::transform_pair(a[j], b[j], m); }, a, b);
}
template <class Amp>
DEVICE void transform_adjacent_span(Amp* s, int64_t count, const Matrix2x2& m) {
    each_in_span_packed<2>(count, [&](int64_t j0, int64_t length) { return pair_vectors::transform_adjacent(s + 2 * j0, length, m); },
                           [&](int64_t j) { gate_math::transform_pair(s[2 * j], s[2 * j + 1], m); }, s);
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
        transform_span(a, b, count, m);
    }
};

// Whether the members of consecutive groups whose lowest target bit is `bit` share 32-byte sectors: one
// thread a group then loads a pair in two instructions that each use part of the same sectors.
template <class Amp>
constexpr bool pair_within_sector(int bit) {
    return bit < 5 && (sizeof(Amp) << bit) < 32;
}

// The pair kernels' device form for targets on the lowest index bits (pair_within_sector). Block b takes
// span A, 2^span_bits consecutive amplitudes of a row (two a thread; a whole row when it is shorter) that
// holds the members a of 2^free_low groups, and span B that holds their members b (A itself when the
// patterns differ only in bits below span_bits). It loads the spans into shared memory lane by lane; then
// each thread stores its own amplitudes in memory order: a member's image from its pair by the
// element-wise kernel's formula on the same inputs, any other amplitude as it was (exact, so that every
// store uses whole sectors).
inline constexpr int low_span_bits = 9;
static_assert((int64_t(1) << low_span_bits) == 2 * threads_per_block);

struct LowSpans {
    int span_bits;         // min(n, low_span_bits)
    int free_low;          // index bits below span_bits that are not target bits
    int row_shift;         // blocks a row = 2^row_shift
    uint64_t low_targets;  // target bits below span_bits
    int64_t blocks;
    LowSpans(const DeviceArray& state, const GroupPlan& plan, uint64_t targets)
        : span_bits(state.qubits() < low_span_bits ? int(state.qubits()) : low_span_bits),
          free_low(span_bits - std::popcount(targets & ((uint64_t(1) << span_bits) - 1))),
          row_shift(plan.shift - free_low),
          low_targets(targets & ((uint64_t(1) << span_bits) - 1)),
          blocks(state.rows() << row_shift) {}
};

// Images of a pair (a, b) on the low-bit form: the member b's when `second`.
struct MatrixImage {
    Matrix2x2 m;
    DEVICE Coeff operator()(const Coeff& a, const Coeff& b, bool second) const {
        return second ? gate_math::row_times(m.m10, m.m11, a, b) : gate_math::row_times(m.m00, m.m01, a, b);
    }
};
struct SwapImage {
    DEVICE Coeff operator()(const Coeff& a, const Coeff& b, bool second) const { return second ? a : b; }
};

template <class Amp, class Rows, class Index, class Image>
struct pair_low_kernel {
    static constexpr unsigned max_block_threads = threads_per_block;
    Amp* state;
    Rows rows;
    Index index;
    LowSpans spans;
    uint64_t pattern_a_bits, pattern_b_bits;
    Image image;

    static HOST_DEVICE Coeff* carve(kd::SharedAreas& s, int) { return s.take<Coeff>(int64_t(2) << low_span_bits); }
    static size_t shared_bytes(unsigned threads) { return kd::shared_bytes_for(carve, int(threads)); }

    DEVICE void operator()(kd::Block& b) const {
        kd::SharedAreas areas(b.shared<char>());
        Coeff* slot = carve(areas, b.size());
        const int bits = spans.span_bits;
        const uint64_t low = (uint64_t(1) << bits) - 1;
        const int64_t block = b.index();
        const uint64_t within = uint64_t(block) & ((uint64_t(1) << spans.row_shift) - 1);
        Amp* base = state + rows.base(block >> spans.row_shift) + int64_t(index(within << spans.free_low));
        Amp* span_a = base + int64_t(pattern_a_bits & ~low);
        Amp* span_b = base + int64_t(pattern_b_bits & ~low);
        const int64_t second = span_a == span_b ? 0 : int64_t(1) << bits;  // span B's first slot
        const int64_t count = (second == 0 ? int64_t(1) : int64_t(2)) << bits;
        const auto amplitude = [&](int64_t j) -> Amp& {
            return second != 0 && j >= second ? span_b[j - second] : span_a[j];
        };
        b.each_span(count, [&](int64_t first, int64_t length) {
            for (int64_t j = first; j < first + length; ++j) slot[j] = kd::widen(amplitude(j));
        });
        b.sync();
        const uint64_t targets = spans.low_targets;
        const uint64_t a_low = pattern_a_bits & low, b_low = pattern_b_bits & low;
        const Image img = image;
        b.each_span(count, [&](int64_t first, int64_t length) {
            for (int64_t j = first; j < first + length; ++j) {
                const bool in_b = second != 0 && j >= second;
                const uint64_t at = uint64_t(j) & low;
                const uint64_t others = at & ~targets;
                const bool is_a = !in_b && (at & targets) == a_low;
                const bool is_b = (in_b || second == 0) && (at & targets) == b_low;
                // Every lane reads two distinct slots (a member its pair, any other amplitude itself and the
                // slot of b) and forms an image, kept by members only: a warp's lanes keep to the same
                // instructions.
                const bool member = is_a || is_b;
                const Coeff first_read = slot[member ? int64_t(others | a_low) : j];
                const Coeff b_read = slot[second + int64_t(others | b_low)];
                const Coeff image_of = img(first_read, b_read, is_b);
                const Coeff out = member ? image_of : first_read;
                amplitude(j) = kd::narrow<Amp>(out.re, out.im);
            }
        });
    }
};

// The launch of a pair kernel over `targets` (a mask) with its low-bit form beside it: the block form
// where a block's threads run as a device's do and the targets are low; where they run in turn on the
// host (the plain cpu build), the element-wise run() loops over the pairs directly and is faster there.
template <class K, class Amp, class Rows, class Index, class Image>
auto pair_launch(const DeviceArray& state, const K& items, Amp* amp, Rows rows, const GroupPlan& plan, Index index,
                 uint64_t targets, uint64_t pattern_a_bits, uint64_t pattern_b_bits, Image image) {
    auto elementwise = over_items(items, plan.items);
    if constexpr (kd::threads_in_turn) {
        return elementwise;
    } else {
        const LowSpans spans(state, plan, targets);
        const pair_low_kernel<Amp, Rows, Index, Image> low{amp, rows, index, spans, pattern_a_bits, pattern_b_bits,
                                                           image};
        const bool low_bits = targets != 0 && pair_within_sector<Amp>(std::countr_zero(targets));
        return either(low_bits, over_blocks(low, spans.blocks, threads_per_block), elementwise);
    }
}
