// Full and marginal measurement probabilities: the full path (one pass into the host array where the host
// reaches device memory, else chunks through the work buffer), the segment path (at most 4
// qubits summed out) and the reduce path (5 or more; a second, ordered pass beyond 8), with their kernels.
#include "measure/probabilities.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "device/bit_index.hpp"
#include "device/work_buffer.hpp"
#include "device/element_math.hpp"
#include "device/launch.hpp"
#include "measure/reductions.hpp"
#include "platform/runtime.hpp"

namespace {

// Probabilities are stored in the precision of the state's parts.
template <class Amp>
using Real = std::conditional_t<std::is_same_v<Amp, kd::complex64>, float, double>;

// Bit i of v goes to position list[first + i], for i < count.
DEVICE uint64_t deposit(uint64_t v, const QubitList& list, uint32_t first, uint32_t count) {
    uint64_t x = 0;
    for (uint32_t i = 0; i < count; ++i) x |= ((v >> i) & 1) << list.entries[first + i];
    return x;
}

// Where the bits of an item number (below 2^10) go in an index, as runs of bits that stay adjacent and
// move together: a few shifts per item instead of one step per bit.
struct BitRuns {
    uint32_t count = 0;
    uint16_t mask[10] = {};  // the run's bits of the item number
    uint8_t down[10] = {};   // shift towards bit 0 ...
    uint8_t up[10] = {};     // ... or away from it (one of the two is 0)
};

DEVICE uint64_t place_bits(uint64_t t, const BitRuns& runs) {
    uint64_t x = 0;
    for (uint32_t j = 0; j < runs.count; ++j) x |= ((t & runs.mask[j]) >> runs.down[j]) << runs.up[j];
    return x;
}

// Runs for item-number bit i going to position[i], i < bits (at most 10).
BitRuns bit_runs(const int64_t* position, int bits) {
    BitRuns runs;
    for (int i = 0; i < bits;) {
        int end = i + 1;
        while (end < bits && position[end] == position[end - 1] + 1) ++end;
        const uint32_t j = runs.count++;
        runs.mask[j] = uint16_t(((1u << (end - i)) - 1) << i);
        runs.down[j] = uint8_t(position[i] < i ? i - position[i] : 0);
        runs.up[j] = uint8_t(position[i] > i ? position[i] - i : 0);
        i = end;
    }
    return runs;
}

// Block B of a chunk: the 2^b outcomes from start + B 2^b on, which lie in one row (2^b divides 2^n),
// so the row is looked up once a block and the threads read consecutive amplitudes. Thread t stores
// |amplitude|^2 of outcome start + B 2^b + t, in the element precision, into out[B 2^b + t].
template <class Amp, class Rows>
struct probability_kernel {
    const Amp* state;
    Rows rows;
    int64_t start;
    int n;
    uint64_t mask;
    Real<Amp>* out;
    DEVICE void operator()(kd::Block& blk) const {
        const int64_t first = blk.index() * blk.size();
        const int64_t g = start + first;
        const Amp* amps = state + rows.base(g >> n) + int64_t(uint64_t(g) & mask);
        Real<Amp>* to = out + first;
        blk.each([&](int t) {
            const Amp a = amps[t];
            to[t] = element_fma(a.re, a.re, a.im * a.im);
        });
    }
};

// The index of outcome m with summed configuration u splits into a part that is uniform over a block
// and the thread number's b bits, placed by runs; both kernels form them separately.

// 2^(b-e) consecutive outcomes of one row per block, 2^e summed configurations each (e <= 4).
template <class Amp, class Rows>
struct marginal_segment_kernel {
    const Amp* state;
    Rows rows;
    QubitList measured;  // entry j: the amplitude bit that is bit j of the outcome
    BitRuns low;         // thread bits: e summed configuration bits, then b - e outcome bits
    uint32_t k;
    uint32_t e;
    int n;
    int b;
    int64_t start;  // first outcome of this chunk (a multiple of 2^(b-e))
    Real<Amp>* out;
    static size_t shared_bytes(unsigned threads) { return threads * sizeof(double); }  // one slot a thread
    DEVICE void operator()(kd::Block& blk) const {
        double* slot = blk.shared<double>();
        const int group_bits = b - int(e);
        const int64_t G = (start >> group_bits) + blk.index();
        const int64_t r = G >> (n - b);
        const uint64_t first_outcome_high = uint64_t(G) & ((uint64_t(1) << (n - b)) - 1);
        const uint64_t base = deposit(first_outcome_high, measured, uint32_t(group_bits), k - uint32_t(group_bits));
        const uint64_t u_mask = (uint64_t(1) << e) - 1;
        const Amp* row = state + rows.base(r);
        blk.each([&](int t) { slot[t] = squared_magnitude(row[base | place_bits(uint64_t(t), low)]); });
        blk.sync();
        for (uint64_t s = (u_mask + 1) >> 1; s > 0; s >>= 1) {
            blk.each([&](int t) {
                if ((uint64_t(t) & u_mask) < s) slot[t] += slot[t + int(s)];
            });
            blk.sync();
        }
        blk.each([&](int t) {
            if ((uint64_t(t) & u_mask) == 0) {
                out[(blk.index() << group_bits) | (int64_t(t) >> e)] = Real<Amp>(slot[t]);
            }
        });
    }
};

// Outcome bits a reduce block takes together: up to 4 slot arrays of 256, 8 KB of shared memory.
constexpr int block_outcome_bits = 2;

// 2^b summed configurations of each of 2^j outcomes per block (e >= 5, b = min(e, 8)): the outcomes
// differ in the j lowest measured bits below the b-th summed bit (at most 2, every measured bit of a
// 32-byte sector among them), so the block reads its 2^(b+j) amplitudes in memory order, whole sectors,
// into one slot array per outcome (a pad apart against bank conflicts), and halves every array in one
// tree of the block's 2^b threads. Each outcome's total has the terms and the order of a block of its own.
// Outcome o's total for block h (o = (r << k) | m) goes to out[(o << (e - b)) | h]: with one block per
// outcome that is the outcome's probability in the output precision, otherwise a double partial for
// partial_sums_total_kernel.
template <class Amp, class Rows, class Out>
struct marginal_reduce_kernel {
    static constexpr int pad = kd::pads_banks ? 8 : 0;
    const Amp* state;
    Rows rows;
    QubitList measured;  // entry j: the amplitude bit that is bit j of the outcome
    QubitList summed;    // the other amplitude bits, ascending
    QubitList outcome;   // the outcome bits of the block's j outcomes (ascending amplitude bit), then the others
    BitRuns load;        // item bits to amplitude bits: the b low summed bits and the j outcomes' bits, ascending
    BitRuns to_slot;     // item bits to (outcome << b) | summed configuration
    BitRuns low;         // summed configuration bits to amplitude bits (the host's form)
    QubitList inner;     // the block's outcomes' amplitude bits, ascending (the host's form)
    uint32_t k;
    uint32_t e;
    uint32_t j;
    int n;
    int b;
    // Blocks numbered w = (h << (k - j)) | m instead of (m << (e - b)) | h: the same blocks and totals,
    // taken in an order that keeps the outcomes sharing one stretch of memory together.
    bool outcome_minor;
    Out* out;
    static size_t shared_bytes(unsigned threads) {  // the outcomes' slot arrays
        return (size_t(threads) + pad) * sizeof(double) << block_outcome_bits;
    }
    DEVICE void operator()(kd::Block& blk) const {
        double* slot = blk.shared<double>();
        const int stride = blk.size() + pad;
        const uint32_t others = k - j;
        const int64_t B = blk.index();
        const int block_bits = n - b - int(j);
        const int64_t r = B >> block_bits;
        const uint64_t w = uint64_t(B) & ((uint64_t(1) << block_bits) - 1);
        const uint64_t m = outcome_minor ? w & ((uint64_t(1) << others) - 1) : w >> (e - uint32_t(b));
        const uint64_t h = outcome_minor ? w >> others : w & ((uint64_t(1) << (e - uint32_t(b))) - 1);
        const uint64_t first_outcome = deposit(m, outcome, j, others);
        const uint64_t base = scatter_bits(first_outcome, measured, k) | deposit(h, summed, uint32_t(b), e - uint32_t(b));
        const Amp* row = state + rows.base(r);
        if constexpr (kd::threads_in_turn) {  // one outcome after another, each slot array in thread order
            for (int o = 0; o < (1 << j); ++o) {
                const Amp* amps = row + (base | scatter_bits(uint64_t(o), inner, j));
                double* mine = slot + o * stride;
                blk.each([&](int t) { mine[t] = squared_magnitude(amps[place_bits(uint64_t(t), low)]); });
            }
        } else {
            blk.each_span(int64_t(1) << (b + int(j)), [&](int64_t first, int64_t count) {
                for (int64_t i = first; i < first + count; ++i) {
                    const uint64_t v = place_bits(uint64_t(i), to_slot);
                    slot[int64_t(v >> b) * stride + int64_t(v & ((uint64_t(1) << b) - 1))] =
                        squared_magnitude(row[base | place_bits(uint64_t(i), load)]);
                }
            });
        }
        halving_sums(blk, slot, b, stride, 1 << j);
        blk.each_below(int64_t(1) << j, [&](int o) {
            const int64_t index = (r << k) | int64_t(first_outcome | deposit(uint64_t(o), outcome, 0, j));
            out[(index << (e - uint32_t(b))) | int64_t(h)] = Out(slot[o * stride]);
        });
    }
};

// Block size of the final pass: 512 threads, or one per block total where an outcome has fewer.
constexpr unsigned final_threads = 512;

int floor_log2(uint64_t x) { return int(std::bit_width(x)) - 1; }

// Output elements of the given size that the work buffer's primary view holds.
int64_t capacity_of(const DeviceArray& work, bool single) { return WorkBuffer(work).words() * (single ? 2 : 1); }

// Chunks of the full path hold at most this: a copy of 16 MiB still spreads over many host threads, and
// a chunk this small is still in cache when its copy reads it back (larger chunks measured slower).
constexpr int64_t max_chunk_bytes = int64_t(16) << 20;

template <class Amp, class Rows>
ErrorCode full_probabilities(const DeviceArray& state, const DeviceArray& work, const Amp* amps, Rows rows,
                             Real<Amp>* host) {
    const int n = state.qubits();
    const int64_t total = state.rows() << n;
    const int64_t capacity =
        std::min(capacity_of(work, sizeof(Amp) == 8), max_chunk_bytes / int64_t(sizeof(Real<Amp>)));
    // Blocks of 2^b outcomes: within one row, and at least one block to a chunk.
    const int b = std::min({n, 8, floor_log2(uint64_t(capacity))});
    probability_kernel<Amp, Rows> kernel{amps, rows, 0, n, state.primary.cols - 1, WorkBuffer(work).at<Real<Amp>>(0)};
    // Where a block's threads take their turns on host threads that reach device memory (the plain cpu
    // build), the pass writes the host's array itself: one read of the state and one write of the result,
    // each host thread faulting in the result pages of its own blocks, no copy behind it.
    if (kd::threads_in_turn && rt::host_reaches_device_memory()) {
        const int whole = std::min(n, 8);
        kernel.out = host;
        return launch_sequence(over_blocks(kernel, total >> whole, 1u << whole));
    }
    for (int64_t start = 0; start < total;) {
        const int64_t C = std::min(capacity, total - start) >> b << b;
        kernel.start = start;
        if (ErrorCode s = launch_sequence(over_blocks(kernel, C >> b, 1u << b))) return s;
        if (ErrorCode s = to_host(host + start, kernel.out, uint64_t(C) * sizeof(Real<Amp>))) return s;
        start += C;
    }
    return code::ok;
}

// Bit positions of a marginal: the measured list in outcome-bit order and the summed ones ascending.
struct MarginalLists {
    int64_t measured[64];
    int64_t summed[64];
    int k = 0;
    int e = 0;
};

MarginalLists marginal_lists(const int64_t* qubits, int64_t k, const BitOrder& order) {
    const int n = order.qubits();
    MarginalLists l;
    l.k = int(k);
    order.bits_least_significant_first(qubits, k, l.measured);
    const uint64_t mask = bit_mask(l.measured, k);
    for (int p = 0; p < n; ++p) {
        if (!((mask >> p) & 1)) l.summed[l.e++] = p;
    }
    return l;
}

template <class Amp, class Rows>
ErrorCode segment_probabilities(const DeviceArray& state, const DeviceArray& work, const Amp* amps, Rows rows,
                                const MarginalLists& l, Real<Amp>* host) {
    const int n = state.qubits();
    const int e = l.e;
    const int64_t capacity = capacity_of(work, sizeof(Amp) == 8);
    const int64_t per_row = capacity / state.rows();
    const int b = std::min({e + floor_log2(uint64_t(per_row)), n, 8});
    const int group_bits = b - e;
    const int64_t total = state.rows() << l.k;
    auto* out = WorkBuffer(work).at<Real<Amp>>(0);
    int64_t position[8];
    for (int i = 0; i < b; ++i) position[i] = i < e ? l.summed[i] : l.measured[i - e];
    marginal_segment_kernel<Amp, Rows> kernel{amps,      rows, make_qubit_list(l.measured, l.k), bit_runs(position, b),
                                              uint32_t(l.k), uint32_t(e), n, b, 0, out};
    for (int64_t start = 0; start < total;) {
        const int64_t C = std::min(capacity, total - start) >> group_bits << group_bits;
        kernel.start = start;
        if (ErrorCode s = launch_sequence(over_blocks(kernel, C >> group_bits, 1u << b))) return s;
        if (ErrorCode s = to_host(host + start, out, uint64_t(C) * sizeof(Real<Amp>))) return s;
        start += C;
    }
    return code::ok;
}

template <class Amp, class Rows>
ErrorCode reduce_probabilities(const DeviceArray& state, const DeviceArray& work, const Amp* amps, Rows rows,
                               const MarginalLists& l, Real<Amp>* host) {
    using Out = Real<Amp>;
    const int n = state.qubits();
    const int e = l.e;
    const int b = std::min(e, 8);
    const int p = e - b;  // 2^p blocks per outcome
    const int64_t outcomes = state.rows() << l.k;
    Out* out = WorkBuffer(work).at<Out>(0);

    // The block's outcomes: the lowest measured bits below the b-th summed bit, at most two of them.
    int64_t inner[block_outcome_bits];
    int j = 0;
    for (int bit = 0; bit < l.summed[b - 1]; ++bit) {
        for (int i = 0; i < l.k; ++i) {
            if (l.measured[i] == bit && j < block_outcome_bits) inner[j++] = i;
        }
    }
    int64_t outcome_bits[64];
    int64_t load[10];
    int64_t to_slot[10];
    int64_t inner_bits[block_outcome_bits];
    for (int q = 0; q < j; ++q) {
        outcome_bits[q] = inner[q];
        inner_bits[q] = l.measured[inner[q]];
    }
    for (int i = 0, o = j; i < l.k; ++i) {
        if (std::find(inner, inner + j, i) == inner + j) outcome_bits[o++] = i;
    }
    for (int i = 0, s = 0, q = 0; i < b + j; ++i) {  // merge the two ascending lists of amplitude bits
        const bool outcome_next = q < j && (s == b || l.measured[inner[q]] < l.summed[s]);
        load[i] = outcome_next ? l.measured[inner[q]] : l.summed[s];
        to_slot[i] = outcome_next ? b + q++ : s++;
    }
    // Other measured bits inside the low summed window leave a block only every 2^g-th amplitude of its
    // stretch; numbering blocks outcome first then lets the blocks of neighbouring outcomes read the
    // same cache lines one after the other instead of sweeping the whole state once per outcome.
    bool interleaved = false;
    for (int q = j; q < l.k; ++q) interleaved = interleaved || l.measured[outcome_bits[q]] < l.summed[b - 1];
    const auto reduce = [&](auto* totals) -> ErrorCode {
        using Total = std::remove_pointer_t<decltype(totals)>;
        const marginal_reduce_kernel<Amp, Rows, Total> kernel{amps,
                                                              rows,
                                                              make_qubit_list(l.measured, l.k),
                                                              make_qubit_list(l.summed, e),
                                                              make_qubit_list(outcome_bits, l.k),
                                                              bit_runs(load, b + j),
                                                              bit_runs(to_slot, b + j),
                                                              bit_runs(l.summed, b),
                                                              make_qubit_list(inner_bits, j),
                                                              uint32_t(l.k),
                                                              uint32_t(e),
                                                              uint32_t(j),
                                                              n,
                                                              b,
                                                              interleaved,
                                                              totals};
        return launch_sequence(over_blocks(kernel, state.rows() << (n - b - j), 1u << b));
    };
    if (p == 0) {
        if (ErrorCode s = reduce(out)) return s;
    } else {
        // The R 2^(n-8) double partials follow the R 2^k results (k <= n - 9): under R 2^(n-7) words in
        // all, where every work buffer that fits this state holds R 2^(n-3) or more. They fit at once.
        const int64_t result_words = (outcomes * int64_t(sizeof(Out)) + 7) / 8;
        double* partials = WorkBuffer(work).at<double>(result_words);
        if (ErrorCode s = reduce(partials)) return s;
        const unsigned threads = unsigned(std::min<int64_t>(int64_t(1) << p, final_threads));
        // No atomics: the bits of every result depend on neither the backend nor the host threads.
        const partial_sums_total_kernel<Out> final_pass{partials, p, out};
        if (ErrorCode s = launch_sequence(over_blocks(final_pass, outcomes, threads))) return s;
    }
    return to_host(host, out, uint64_t(outcomes) * sizeof(Out));
}

}  // namespace

ErrorCode measure_probabilities(const DeviceArray& state, const DeviceArray& work, const int64_t* qubits, int64_t k,
                                void* host) {
    return with_state_layout(state, work, [&](auto* amps, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amps)>;
        auto* out = static_cast<Real<Amp>*>(host);
        if (qubits == nullptr) return full_probabilities(state, work, amps, rows, out);
        const MarginalLists lists = marginal_lists(qubits, k, state.bit_order());
        if (lists.e >= 5) return reduce_probabilities(state, work, amps, rows, lists, out);
        return segment_probabilities(state, work, amps, rows, lists, out);
    });
}
