// draw_samples: the segment sampler of small states, the prefix table and the two samplers of large states.
#include "measure/sampler.hpp"

#include <algorithm>

#include "core/interrupt.hpp"
#include "device/element_math.hpp"
#include "device/launch.hpp"
#include "device/work_buffer.hpp"
#include "measure/philox.hpp"
#include "measure/reductions.hpp"

namespace {

constexpr int group_bits = 13;               // entries per prefix-table group: 2^13 = 8192
constexpr unsigned group_threads = 1024;     // each thread owns 8 entries of a group
constexpr unsigned add_parent_threads = 1024;
constexpr unsigned leaf_threads = 32;        // threads of a leaf sum
constexpr unsigned thread_sampler_threads = 32;

// Scan slot i sits at word i + i / 16 of its area: the strided steps of the scan then fall in distinct
// banks (a pad of one double after every 16).
HOST_DEVICE int scan_slot(int i) { return i + (i >> 4); }
HOST_DEVICE int scan_slots(int threads) { return scan_slot(threads - 1) + 1; }

// Work-efficient exclusive scan of the slots 0 .. size) (a power of two, placed by scan_slot): up-sweep,
// the last element cleared (thread 0 first hands the total to *total when asked), down-sweep. The k-th
// sum of a step is taken by thread k, so the busy threads of a step are the first ones. Ends with a barrier.
DEVICE void exclusive_scan(const kd::Block& b, double* slot, double* total) {
    const int size = b.size();
    b.sync();
    for (int d = 1; d < size; d <<= 1) {
        b.each_below(size / (2 * d), [&](int k) {
            const int t = (k + 1) * 2 * d - 1;
            slot[scan_slot(t)] += slot[scan_slot(t - d)];
        });
        b.sync();
    }
    b.single([&] {
        if (total != nullptr) *total = slot[scan_slot(size - 1)];
        slot[scan_slot(size - 1)] = 0;
    });
    b.sync();
    for (int d = size / 2; d >= 1; d >>= 1) {
        b.each_below(size / (2 * d), [&](int k) {
            const int t = (k + 1) * 2 * d - 1;
            const double left = slot[scan_slot(t - d)];
            slot[scan_slot(t - d)] = slot[scan_slot(t)];
            slot[scan_slot(t)] += left;
        });
        b.sync();
    }
}

// First i in [0, count) with sums[i] > target, or count - 1 when there is none (rounding at the top).
// Halving without data-dependent branches: the steps do not depend on the target, which keeps
// the search free of mispredictions on the host and of divergence on the device.
template <class Sum>
DEVICE int64_t first_above(Sum sums, int64_t count, double target) {
    int64_t lo = 0;
    for (int64_t n = count; n > 1;) {
        const int64_t half = n / 2;
        lo += sums(lo + half - 1) > target ? 0 : half;
        n -= half;
    }
    lo += sums(lo) > target ? 0 : 1;
    return lo < count ? lo : count - 1;
}

// First of `length` amplitudes from `first` whose running sum of |a|^2 exceeds `remainder`; the last
// one when the sum never does.
template <class Amp>
DEVICE int64_t scan_amplitudes(const Amp* row, int64_t first, int64_t length, double remainder) {
    double sum = 0;
    for (int64_t c = 0; c < length; ++c) {
        sum += squared_magnitude(row[first + c]);
        if (sum > remainder) return first + c;
    }
    return first + length - 1;
}

// Rounds of squared magnitudes in shared memory, 2^w columns (a 32-byte sector of amplitudes, or a whole
// segment when it is shorter) of each segment a round covers.
template <class Amp>
HOST_DEVICE int round_bits(int m) {
    const int sector_bits = sizeof(Amp) == 8 ? 2 : 1;
    return m < sector_bits ? m : sector_bits;
}
// Where column c of segment g sits in a round: segment by segment, the columns turned by the segment's
// place among 16, so that threads reading one column of consecutive segments hit distinct banks.
DEVICE int round_slot(int g, int c, int w) { return (g << w) + (c ^ ((g >> (4 - w)) & ((1 << w) - 1))); }

// Thread t's slot: the sum of |a|^2 over its segment row[t 2^m .. (t + 1) 2^m), taken in that order. On
// the device the block reads the segments in rounds: the threads load a round's amplitudes in order, so
// that a warp reads whole sectors, and leave their squared magnitudes in `round` (2^w per thread), from
// where each thread adds its own segment's in column order. Where the threads run in turn, each walks
// its own segment. Ends with a barrier.
template <class Amp>
DEVICE void segment_sums(const kd::Block& b, double* slot, double* round, const Amp* row, int m) {
    const int64_t segment = int64_t(1) << m;
    if constexpr (kd::threads_in_turn) {
        b.each([&](int t) {
            double sum = 0;
            for (int64_t c = 0; c < segment; ++c) sum += squared_magnitude(row[t * segment + c]);
            slot[scan_slot(t)] = sum;
        });
        b.sync();
        return;
    }
    const int w = round_bits<Amp>(m);
    const int window = 1 << w;
    const int size = b.size();
    b.each([&](int t) { slot[scan_slot(t)] = 0; });
    for (int64_t column = 0; column < segment; column += window) {
        b.each([&](int t) {
            for (int j = 0; j < window; ++j) {
                const int i = j * size + t;
                const int g = i >> w;
                const int c = i & (window - 1);
                round[round_slot(g, c, w)] = squared_magnitude(row[g * segment + column + c]);
            }
        });
        b.sync();
        b.each([&](int t) {
            for (int c = 0; c < window; ++c) slot[scan_slot(t)] += round[round_slot(t, c, w)];
        });
        b.sync();
    }
}

// States of up to one_block_row_qubits qubits: every block recomputes its row's segment sums (one
// segment per thread), scans them, and draws one sample per thread.
template <class Amp, class Rows>
struct segment_sample_kernel {
    const Amp* state;
    Rows rows;
    int n;
    int segment_bits;         // a row is cut into 2^segment_bits segments, as many as the block has threads
    int64_t per_row;          // shots of this chunk per row
    int64_t blocks_per_row;   // ceil(per_row / 2^segment_bits)
    uint64_t counter_base;    // counter of the chunk's first draw: offset + rows * (first shot of the chunk)
    uint32_t key;
    QubitList measured;
    uint32_t k;
    uint64_t* out;            // shot j of row r at word r * per_row + j
    // Work of one block, for host schedulers: its row's amplitudes and its samples.
    int64_t items_per_block() const { return (int64_t(1) << n) + (int64_t(1) << segment_bits); }
    // Shared memory: the scan slots, then a round of segment_sums (a sector of amplitudes per thread),
    // whose area keeps each thread's own total after the sums.
    struct Areas {
        double* prefix;
        double* round;
        double* own;
    };
    static HOST_DEVICE Areas carve(kd::SharedAreas& s, int threads) {
        double* prefix = s.take<double>(scan_slots(threads));
        double* round = s.take<double>(int64_t(threads) * int64_t(32 / sizeof(Amp)));
        return {prefix, round, round};
    }
    static size_t shared_bytes(unsigned threads) { return kd::shared_bytes_for(carve, int(threads)); }
    DEVICE void operator()(kd::Block& blk) const {
        const int size = blk.size();
        kd::SharedAreas shared(blk.shared<char>());
        const Areas areas = carve(shared, size);
        double* prefix = areas.prefix;
        double* own = areas.own;
        const int64_t block = blk.index();
        const int64_t r = block / blocks_per_row;
        const int64_t first_sample = (block - r * blocks_per_row) << segment_bits;
        const int64_t segment = int64_t(1) << (n - segment_bits);
        const Amp* row = state + rows.base(r);
        segment_sums(blk, prefix, areas.round, row, n - segment_bits);
        blk.each([&](int t) { own[t] = prefix[scan_slot(t)]; });
        exclusive_scan(blk, prefix, nullptr);
        blk.each([&](int t) { prefix[scan_slot(t)] += own[t]; });
        blk.sync();
        if (kd::threads_in_turn || segment == 1) {
            blk.each([&](int t) {
                const int64_t j = first_sample + t;
                if (j >= per_row) return;
                const Choice c = choose(prefix, size, r, j);
                // A segment of one amplitude is the sample itself.
                const int64_t index =
                    segment == 1 ? c.segment : scan_amplitudes(row, c.segment * segment, segment, c.remainder);
                out[r * per_row + j] = sampled_outcome(uint64_t(index), measured, k);
            });
            return;
        }
        staged_draws(blk, areas.round, prefix, row, r, first_sample);
    }
    // A draw's segment and its target less the sums of the segments before it.
    struct Choice {
        int64_t segment;
        double remainder;
    };
    DEVICE Choice choose(const double* prefix, int size, int64_t r, int64_t j) const {
        const uint64_t sample = uint64_t(r * per_row + j);
        const double target = uniform_variate(counter_base + sample, key) * prefix[scan_slot(size - 1)];
        const int64_t s = first_above([&](int64_t i) { return prefix[scan_slot(int(i))]; }, size, target);
        const double before = prefix[scan_slot(s > 0 ? int(s) - 1 : 0)];  // read by every thread alike
        return {s, target - (s > 0 ? before : 0.0)};
    }
    // The draws of the device: in passes of `pass` threads, each draw's segment read in rounds as
    // segment_sums reads them (all threads loading whole sectors), its running sum kept in shared memory
    // and added in column order; the first column where it passes the remainder is the one scan_amplitudes
    // returns. A pass's state and its round share the round area.
    DEVICE void staged_draws(const kd::Block& blk, double* area, const double* prefix, const Amp* row, int64_t r,
                             int64_t first_sample) const {
        const int size = blk.size();
        const int m = n - segment_bits;
        const int64_t segment = int64_t(1) << m;
        const int w = round_bits<Amp>(m);
        const int window = 1 << w;
        const int pass = size >> (sizeof(Amp) == 8 ? 1 : 2);  // (2^w + 4) pass doubles fit the area
        kd::SharedAreas s(area);
        double* mags = s.take<double>(int64_t(pass) << w);
        double* remainder = s.take<double>(pass);
        double* sum = s.take<double>(pass);
        double* start = s.take<double>(pass);  // the draw's segment, and the column it stops at (-1 before):
        double* found = s.take<double>(pass);  // whole numbers, exact as doubles
        for (int first = 0; first < size; first += pass) {
            const auto drawn = [&](int g) { return first_sample + first + g < per_row; };
            blk.each_below(pass, [&](int t) {
                if (!drawn(t)) return;
                const Choice c = choose(prefix, size, r, first_sample + first + t);
                remainder[t] = c.remainder;
                start[t] = double(c.segment);
                sum[t] = 0;
                found[t] = -1;
            });
            blk.sync();
            for (int64_t column = 0; column < segment; column += window) {
                blk.each([&](int t) {
                    for (int i = t; i < (pass << w); i += size) {
                        const int g = i >> w;
                        const int c = i & (window - 1);
                        if (drawn(g)) {
                            const int64_t at = int64_t(start[g]) * segment + column + c;
                            mags[round_slot(g, c, w)] = squared_magnitude(row[at]);
                        }
                    }
                });
                blk.sync();
                blk.each_below(pass, [&](int t) {
                    if (!drawn(t)) return;
                    double running = sum[t];
                    double stop = found[t];
                    const double rest = remainder[t];
                    for (int c = 0; c < window; ++c) {
                        running += mags[round_slot(t, c, w)];
                        if (stop < 0 && running > rest) stop = double(column + c);
                    }
                    sum[t] = running;
                    found[t] = stop;
                });
                blk.sync();
            }
            blk.each_below(pass, [&](int t) {
                if (!drawn(t)) return;
                const int64_t last = found[t] < 0 ? segment - 1 : int64_t(found[t]);
                const int64_t index = int64_t(start[t]) * segment + last;
                out[r * per_row + first_sample + first + t] = sampled_outcome(uint64_t(index), measured, k);
            });
            blk.sync();
        }
    }
};

// A group of 8192 entries of one level: inclusive sums within the group; the group total goes up.
struct prefix_group_scan_kernel {
    double* level;
    double* next;
    int64_t items_per_block() const { return int64_t(1) << group_bits; }
    static size_t shared_bytes(unsigned threads) { return scan_slots(int(threads)) * sizeof(double); }
    DEVICE void operator()(kd::Block& blk) const {
        double* slot = blk.shared<double>();
        const int64_t group = blk.index();
        double* entries = level + (group << group_bits);
        blk.each([&](int t) {
            double* e = entries + 8 * t;
            double sum = 0;
            for (int i = 0; i < 8; ++i) {
                sum += e[i];
                e[i] = sum;
            }
            slot[scan_slot(t)] = sum;
        });
        exclusive_scan(blk, slot, next + group);
        blk.each([&](int t) {
            double* e = entries + 8 * t;
            const double before = slot[scan_slot(t)];
            for (int i = 0; i < 8; ++i) e[i] = before + e[i];
        });
    }
};

// The top level (at most 2^13 entries per row): inclusive sums of each row in place.
struct prefix_top_scan_kernel {
    double* level;
    int bits;  // entries per row, as bits
    int64_t items_per_block() const { return int64_t(1) << bits; }
    static size_t shared_bytes(unsigned threads) { return scan_slots(int(threads)) * sizeof(double); }
    DEVICE void operator()(kd::Block& blk) const {
        double* slot = blk.shared<double>();
        const int64_t width = int64_t(1) << bits;
        double* row = level + blk.index() * width;
        blk.each([&](int t) {
            double sum = 0;
            for (int64_t p = 8 * int64_t(t); p < 8 * int64_t(t) + 8; ++p) {
                if (p >= width) break;
                sum += row[p];
                row[p] = sum;
            }
            slot[scan_slot(t)] = sum;
        });
        exclusive_scan(blk, slot, nullptr);
        blk.each([&](int t) {
            const double before = slot[scan_slot(t)];
            for (int64_t p = 8 * int64_t(t); p < 8 * int64_t(t) + 8 && p < width; ++p) row[p] = before + row[p];
        });
    }
};

// Completes a level from its finished parent: entry i of group q >= 1 adds the parent's entry q - 1.
struct prefix_add_parent_kernel {
    double* level;
    const double* parent;
    int64_t count;
    int bits;         // entries per row of this level, as bits
    int parent_bits;  // entries per row of the parent level, as bits
    DEVICE void operator()(int64_t i) const {
        if (i >= count) return;
        const int64_t within = i & ((int64_t(1) << bits) - 1);
        const int64_t q = within >> (bits - parent_bits);
        if (q >= 1) level[i] += parent[((i >> bits) << parent_bits) + q - 1];
    }
};

// The leaf of a target in a finished level 0: (leaf, target minus the sums before the leaf).
struct LeafChoice {
    int64_t leaf;
    double remainder;
};

DEVICE LeafChoice choose_leaf(const double* level0, int64_t r, int leaf_count_bits, uint64_t counter,
                              uint32_t key) {
    const int64_t leaves = int64_t(1) << leaf_count_bits;
    const double* sums = level0 + (r << leaf_count_bits);
    const double target = uniform_variate(counter, key) * sums[leaves - 1];
    const int64_t leaf = first_above([&](int64_t i) { return sums[i]; }, leaves, target);
    return {leaf, target - (leaf > 0 ? sums[leaf - 1] : 0.0)};
}

// Larger states, one block per sample with a thread per 8 amplitudes of a leaf: a leaf from level 0,
// then a scan inside the leaf.
template <class Amp, class Rows>
struct block_sample_kernel {
    const Amp* state;
    Rows rows;
    int leaf_count_bits;  // 2^leaf_count_bits leaves per row
    int leaf_bits;        // 2^leaf_bits amplitudes per leaf
    const double* level0;
    uint64_t shots;
    uint64_t start;       // draw number of block 0; draw s is shot s % shots of row s / shots
    uint64_t offset;
    uint32_t key;
    QubitList measured;
    uint32_t k;
    uint64_t* out;        // draw s at word s - start
    LeafSpan held;        // the leaves this process holds; draws from others answer 0
    int64_t items_per_block() const { return (int64_t(1) << leaf_bits) + leaf_count_bits; }
    // Shared memory: the scan slots, each thread's own total; then the remainder and the two picks.
    struct Areas {
        double* exclusive;
        double* own;
        double* remainder;
        int64_t* picked;  // [0] leaf, [1] thread
    };
    static HOST_DEVICE Areas carve(kd::SharedAreas& s, int threads) {
        return {s.take<double>(scan_slots(threads)), s.take<double>(threads), s.take<double>(1), s.take<int64_t>(2)};
    }
    static size_t shared_bytes(unsigned threads) { return kd::shared_bytes_for(carve, int(threads)); }
    DEVICE void operator()(kd::Block& blk) const {
        const int size = blk.size();
        kd::SharedAreas shared(blk.shared<char>());
        const Areas areas = carve(shared, size);
        double* exclusive = areas.exclusive;
        double* own = areas.own;
        double* remainder = areas.remainder;
        int64_t* picked = areas.picked;
        const int64_t block = blk.index();
        const uint64_t sample = start + uint64_t(block);
        const int64_t r = int64_t(sample / shots);
        const Amp* row = state + rows.base(r);
        blk.single([&] {
            const LeafChoice c = choose_leaf(level0, r, leaf_count_bits, offset + sample, key);
            picked[0] = c.leaf;
            remainder[0] = c.remainder;
        });
        blk.sync();
        const int64_t mine = picked[0] - held.first;
        if (mine < 0 || mine >= held.count) {
            blk.single([&] { out[block] = 0; });
            return;
        }
        const int64_t leaf_start = mine << leaf_bits;
        const uint64_t held_from = uint64_t(held.first) << leaf_bits;
        blk.each([&](int t) {
            double sum = 0;
            for (int i = 0; i < 8; ++i) sum += squared_magnitude(row[leaf_start + 8 * t + i]);
            own[t] = sum;
            exclusive[scan_slot(t)] = sum;
        });
        exclusive_scan(blk, exclusive, nullptr);
        blk.single([&] {
            const auto inclusive = [&](int64_t i) { return exclusive[scan_slot(int(i))] + own[i]; };
            picked[1] = first_above(inclusive, size, remainder[0]);
        });
        blk.sync();
        blk.each([&](int t) {
            if (t != picked[1]) return;
            const int64_t index = scan_amplitudes(row, leaf_start + 8 * t, 8, remainder[0] - exclusive[scan_slot(t)]);
            out[block] = sampled_outcome(held_from + uint64_t(index), measured, k);
        });
    }
};

// Larger states, one thread per sample: a leaf from level 0, then a sequential scan of its amplitudes.
template <class Amp, class Rows>
struct thread_sample_kernel {
    const Amp* state;
    Rows rows;
    int leaf_count_bits;  // 2^leaf_count_bits leaves per row
    int leaf_bits;        // 2^leaf_bits amplitudes per leaf
    const double* level0;
    uint64_t shots;
    uint64_t start;       // draw number of thread 0, as in block_sample_kernel
    int64_t count;        // samples of this chunk
    uint64_t offset;
    uint32_t key;
    QubitList measured;
    uint32_t k;
    uint64_t* out;
    LeafSpan held;        // as in block_sample_kernel
    DEVICE void operator()(int64_t g) const {
        if (g >= count) return;
        const uint64_t sample = start + uint64_t(g);
        const int64_t r = int64_t(sample / shots);
        const LeafChoice c = choose_leaf(level0, r, leaf_count_bits, offset + sample, key);
        const int64_t mine = c.leaf - held.first;
        if (mine < 0 || mine >= held.count) {
            out[g] = 0;
            return;
        }
        const int64_t index =
            scan_amplitudes(state + rows.base(r), mine << leaf_bits, int64_t(1) << leaf_bits, c.remainder);
        out[g] = sampled_outcome((uint64_t(held.first) << leaf_bits) + uint64_t(index), measured, k);
    }
};

// What draw_samples was asked for, handed on to the path that serves the state.
struct DrawRequest {
    const QubitList& measured;
    uint32_t k;
    uint64_t shots;
    uint32_t seed;
    uint64_t offset;
    uint64_t* host;
    const SpreadRow* spread;
};

// `words`: words of the work buffer's primary view, all of it the sample area here.
template <class Amp, class Rows>
ErrorCode draw_small(const Amp* amps, Rows rows, int n, int64_t row_count, uint64_t words, uint64_t* area,
                     const DrawRequest& q) {
    const uint64_t capacity = words / uint64_t(row_count);
    if (capacity == 0 || (q.host == nullptr && q.shots > capacity)) return code::internal;
    const int segment_bits = std::min(n, 10);
    const int64_t threads = int64_t(1) << segment_bits;
    for (uint64_t first = 0; first < q.shots;) {
        if (first != 0 && interrupt::pending()) return code::interrupted;
        const int64_t per_row = int64_t(std::min(q.shots - first, capacity));
        const int64_t blocks_per_row = blocks_for(per_row, threads);
        const segment_sample_kernel<Amp, Rows> kernel{amps, rows, n, segment_bits, per_row, blocks_per_row,
                                                      q.offset + uint64_t(row_count) * first, q.seed, q.measured,
                                                      q.k, area};
        if (ErrorCode c = launch_sequence(over_blocks(kernel, row_count * blocks_per_row, unsigned(threads)))) {
            return c;
        }
        if (q.host != nullptr) {
            // Shots [first, first + per_row) of every row of the row_count x shots host result.
            if (ErrorCode c = to_host_rows(q.host + first, q.shots * 8, area, uint64_t(per_row) * 8,
                                           uint64_t(per_row) * 8, uint64_t(row_count))) {
                return c;
            }
        }
        first += uint64_t(per_row);
    }
    return code::ok;
}

// Draws of one launch at most, so that an interrupt is seen between launches (about a sweep of a large
// state: a draw is a walk down the prefix table).
constexpr uint64_t max_draws_per_launch = uint64_t(1) << 20;

// Level j of the prefix table holds row_count * 2^bits[j] entries from word starts[j].
struct PrefixLevels {
    int count = 0;
    int bits[4] = {};
    uint64_t starts[4] = {};
};

PrefixLevels prefix_levels(int leaf_count_bits, int64_t row_count) {
    PrefixLevels p;
    uint64_t start = 0;
    int bits = leaf_count_bits;
    for (;;) {
        p.bits[p.count] = bits;
        p.starts[p.count] = start;
        ++p.count;
        if (bits <= group_bits) break;
        start += uint64_t(row_count) << bits;
        bits -= group_bits;
    }
    return p;
}

// Level 0 holds the leaves of the whole row; a spread row sums its own and has the rest shared to it.
template <class Amp, class Rows>
ErrorCode build_prefix_table(const Amp* amps, Rows rows, int n, int leaf_count_bits, int64_t row_count,
                             double* table, const SpreadRow* spread, LeafSpan own) {
    const int own_bits = leaf_count_bits - (spread != nullptr ? spread->global : 0);
    const row_norm_partial_kernel<Amp, Rows> leaves{amps, rows, n, own_bits, table + own.first};
    if (ErrorCode c = launch_sequence(over_blocks(leaves, row_count << own_bits, leaf_threads))) return c;
    if (spread != nullptr) {
        if (ErrorCode c = spread->share(spread->context, table, own.first, own.count)) return c;
    }
    const PrefixLevels p = prefix_levels(leaf_count_bits, row_count);
    for (int j = 0; j + 1 < p.count; ++j) {
        const prefix_group_scan_kernel scan{table + p.starts[j], table + p.starts[j + 1]};
        if (ErrorCode c = launch_sequence(over_blocks(scan, row_count << (p.bits[j] - group_bits), group_threads))) {
            return c;
        }
    }
    const int top = p.bits[p.count - 1];
    const unsigned top_threads = top > 8 ? 1u << (top - 3) : 32u;
    const prefix_top_scan_kernel scan{table + p.starts[p.count - 1], top};
    if (ErrorCode c = launch_sequence(over_blocks(scan, row_count, top_threads))) return c;
    for (int j = p.count - 2; j >= 0; --j) {
        const int64_t count = row_count << p.bits[j];
        const prefix_add_parent_kernel add{table + p.starts[j], table + p.starts[j + 1], count, p.bits[j],
                                           p.bits[j + 1]};
        if (ErrorCode c = launch_sequence(over_items(add, count, add_parent_threads))) return c;
    }
    return code::ok;
}

// `words`: words of the work buffer's primary view; the prefix table starts at word 0, its level 0 is
// followed by the sample area.
template <class Amp, class Rows>
ErrorCode draw_large(const Amp* amps, Rows rows, int n, int64_t row_count, uint64_t words, double* table,
                     const DrawRequest& q) {
    const int leaf_bits = sampler_leaf_width(q.shots);
    const int global = q.spread != nullptr ? q.spread->global : 0;
    const int leaf_count_bits = n + global - leaf_bits;
    const uint64_t level0 = uint64_t(row_count) << leaf_count_bits;
    if (words <= level0) return code::internal;
    const uint64_t capacity = words - level0;
    const uint64_t total = uint64_t(row_count) * q.shots;
    if (q.host == nullptr && (total > capacity || q.spread != nullptr)) return code::internal;
    // The leaves this process holds: all of them unless the row is spread.
    const int64_t own_count = int64_t(1) << (leaf_count_bits - global);
    const LeafSpan own{q.spread != nullptr ? q.spread->rank * own_count : 0, own_count};
    if (ErrorCode c = build_prefix_table(amps, rows, n, leaf_count_bits, row_count, table, q.spread, own)) return c;
    uint64_t* area = reinterpret_cast<uint64_t*>(table + level0);
    const bool block_per_sample = leaf_bits >= 8;
    for (uint64_t start = 0; start < total;) {
        if (interrupt::pending()) return code::interrupted;  // the table took a sweep
        const int64_t count = int64_t(std::min({total - start, capacity, max_draws_per_launch}));
        ErrorCode c;
        if (block_per_sample) {
            const unsigned threads = 1u << (leaf_bits - 3);
            const block_sample_kernel<Amp, Rows> kernel{amps, rows, leaf_count_bits, leaf_bits, table, q.shots, start,
                                                        q.offset, q.seed, q.measured, q.k, area, own};
            c = launch_sequence(over_blocks(kernel, count, threads));
        } else {
            const thread_sample_kernel<Amp, Rows> kernel{amps, rows, leaf_count_bits, leaf_bits, table, q.shots,
                                                         start, count, q.offset, q.seed, q.measured, q.k, area, own};
            c = launch_sequence(over_items(kernel, count, thread_sampler_threads));
        }
        if (c != code::ok) return c;
        if (q.host != nullptr) {
            if (ErrorCode d = to_host(q.host + start, area, uint64_t(count) * 8)) return d;
            if (q.spread != nullptr) {
                if (ErrorCode d = q.spread->merge(q.spread->context, q.host + start, uint64_t(count))) return d;
            }
        }
        start += uint64_t(count);
    }
    return code::ok;
}

}  // namespace

int sampler_leaf_width(uint64_t shots) {
    if (shots <= 64) return 13;
    if (shots <= 1024) return 11;
    if (shots <= 20480) return 9;
    if (shots <= 40960) return 8;
    if (shots <= 409600) return 7;
    return 6;
}

uint64_t sample_area_word(int n, int64_t rows, uint64_t shots) {
    if (n <= one_block_row_qubits) return 0;
    return uint64_t(rows) << (n - sampler_leaf_width(shots));
}

uint64_t* sample_area(const DeviceArray& state, const DeviceArray& work, uint64_t shots) {
    return WorkBuffer(work).at<uint64_t>(int64_t(sample_area_word(state.qubits(), state.rows(), shots)));
}

ErrorCode draw_samples(const DeviceArray& state, const DeviceArray& work, const QubitList& measured, uint32_t k,
                       uint64_t shots, uint32_t seed, uint64_t offset, uint64_t* host, const SpreadRow* spread) {
    const int n = state.qubits() + (spread != nullptr ? spread->global : 0);
    const int64_t row_count = state.rows();
    if (n > one_block_row_qubits && n - sampler_leaf_width(shots) > sampler_max_table_bits) {
        return code::prefix_table_too_large;
    }
    if (row_count <= 0 || shots == 0) return code::ok;
    const WorkBuffer w(work);
    const uint64_t words = uint64_t(w.words());
    const DrawRequest q{measured, k, shots, seed, offset, host, spread};
    if (spread != nullptr && (n <= one_block_row_qubits || row_count != 1)) return code::internal;
    return with_state_layout(state, work, [&](auto* amps, auto rows) -> ErrorCode {
        if (n <= one_block_row_qubits) return draw_small(amps, rows, n, row_count, words, w.at<uint64_t>(0), q);
        return draw_large(amps, rows, state.qubits(), row_count, words, w.at<double>(0), q);
    });
}

ErrorCode gather_outcomes(uint64_t* outcomes, int64_t count, const QubitList& measured, uint32_t k) {
    if (k == 0 || count <= 0) return code::ok;
    return launch_sequence(over_items(gather_outcome_kernel{outcomes, count, measured, k}, count));
}
