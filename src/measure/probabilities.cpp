// Full and marginal measurement probabilities: the chunked full path, the segment path (at most 4
// qubits summed out) and the reduce path (5 or more), with their kernels.
#include "measure/probabilities.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "device/bit_index.hpp"
#include "device/launch.hpp"
#include "measure/reductions.hpp"

namespace {

// Probabilities are stored in the precision of the state's parts.
template <class Amp>
using Real = std::conditional_t<std::is_same_v<Amp, kd::complex64>, float, double>;

DEVICE float element_fma(float a, float b, float c) { return kd::fmaf(a, b, c); }
DEVICE double element_fma(double a, double b, double c) { return kd::fma(a, b, c); }

// Bit i of v goes to position list[first + i], for i < count.
DEVICE uint64_t deposit(uint64_t v, const QubitList& list, uint32_t first, uint32_t count) {
    uint64_t x = 0;
    for (uint32_t i = 0; i < count; ++i) x |= ((v >> i) & 1) << list.entries[first + i];
    return x;
}

// Thread t: out[t] = |amplitude at flat index start + t|^2, in the element precision.
template <class Amp, class Rows>
struct probability_kernel {
    const Amp* state;
    Rows rows;
    int64_t start;
    int64_t count;
    int n;
    uint64_t mask;
    Real<Amp>* out;
    DEVICE void operator()(int64_t t) const {
        if (t >= count) return;
        const int64_t g = start + t;
        const Amp a = state[rows.base(g >> n) + int64_t(uint64_t(g) & mask)];
        out[t] = element_fma(a.re, a.re, a.im * a.im);
    }
};

// The index of outcome m with summed configuration u splits into a part that is uniform over a block
// and a part from the low bits of the thread number; both kernels form them separately so that a
// thread deposits at most b bits.

// 2^(b-e) consecutive outcomes of one row per block, 2^e summed configurations each (e <= 4).
template <class Amp, class Rows>
struct marginal_segment_kernel {
    const Amp* state;
    Rows rows;
    QubitList measured;  // entry j: the amplitude bit that is bit j of the outcome
    QubitList summed;    // the other amplitude bits, ascending
    uint32_t k;
    uint32_t e;
    int n;
    int b;
    int64_t start;  // first outcome of this chunk (a multiple of 2^(b-e))
    Real<Amp>* out;
    DEVICE void operator()(kd::Block& blk) const {
        double* slot = blk.shared<double>();
        const int group_bits = b - int(e);
        const int64_t G = (start >> group_bits) + blk.index();
        const int64_t r = G >> (n - b);
        const uint64_t first_outcome_high = uint64_t(G) & ((uint64_t(1) << (n - b)) - 1);
        const uint64_t base = deposit(first_outcome_high, measured, uint32_t(group_bits), k - uint32_t(group_bits));
        const uint64_t u_mask = (uint64_t(1) << e) - 1;
        const Amp* row = state + rows.base(r);
        blk.each([&](int t) {
            const uint64_t low = deposit(uint64_t(t) >> e, measured, 0, uint32_t(group_bits)) |
                                 deposit(uint64_t(t) & u_mask, summed, 0, e);
            slot[t] = squared_magnitude(row[base | low]);
        });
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

// 2^b summed configurations of one outcome per block (e >= 5, b = min(e, 8)); block totals meet in the
// double accumulator of their outcome.
template <class Amp, class Rows>
struct marginal_reduce_kernel {
    const Amp* state;
    Rows rows;
    QubitList measured;  // entry j: the amplitude bit that is bit j of the outcome
    QubitList summed;    // the other amplitude bits, ascending
    QubitList gaps;      // measured bits below summed[b - 1], ascending
    uint32_t k;
    uint32_t e;
    uint32_t gap_count;
    int n;
    int b;
    double* acc;
    DEVICE void operator()(kd::Block& blk) const {
        double* slot = blk.shared<double>();
        const int64_t B = blk.index();
        const int64_t r = B >> (n - b);
        const uint64_t w = uint64_t(B) & ((uint64_t(1) << (n - b)) - 1);
        const uint64_t m = w >> (e - uint32_t(b));
        const uint64_t h = w & ((uint64_t(1) << (e - uint32_t(b))) - 1);
        const uint64_t base = scatter_bits(m, measured, k) | deposit(h, summed, uint32_t(b), e - uint32_t(b));
        const Amp* row = state + rows.base(r);
        // The low b summed bits are the lowest b unmeasured ones: t with zeros inserted at the gaps.
        blk.each([&](int t) { slot[t] = squared_magnitude(row[base | expand_index(uint64_t(t), gaps, gap_count)]); });
        halving_sum(blk, slot);
        blk.each([&](int t) {
            if (t == 0) kd::atomic_add(acc + ((r << k) | int64_t(m)), slot[0]);
        });
    }
};

struct narrow_to_float_kernel {
    const double* in;
    float* out;
    int64_t count;
    DEVICE void operator()(int64_t g) const {
        if (g < count) out[g] = float(in[g]);
    }
};

int floor_log2(uint64_t x) { return int(std::bit_width(x)) - 1; }

// Output elements of the given size that the work buffer's primary view holds.
int64_t capacity_of(const DeviceArray& work, bool single) { return work.primary.count * (single ? 2 : 1); }

template <class Amp, class Rows>
ErrorCode full_probabilities(const DeviceArray& state, const DeviceArray& work, const Amp* amps, Rows rows,
                             Real<Amp>* host) {
    const int n = state.qubits();
    const int64_t total = state.rows() << n;
    const int64_t capacity = capacity_of(work, sizeof(Amp) == 8);
    auto* out = static_cast<Real<Amp>*>(work.primary.data);
    for (int64_t start = 0; start < total;) {
        const int64_t C = std::min(capacity, total - start);
        const probability_kernel<Amp, Rows> kernel{amps, rows, start, C, n, state.primary.cols - 1, out};
        if (ErrorCode s = launch_items(kernel, C)) return s;
        if (ErrorCode s = download_at(out, host, uint64_t(start), uint64_t(C), sizeof(Real<Amp>))) return s;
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

MarginalLists marginal_lists(const int64_t* qubits, int64_t k, int n, bool default_order) {
    MarginalLists l;
    l.k = int(k);
    for (int64_t j = 0; j < k; ++j) l.measured[j] = default_order ? n - 1 - qubits[k - 1 - j] : qubits[j];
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
    auto* out = static_cast<Real<Amp>*>(work.primary.data);
    marginal_segment_kernel<Amp, Rows> kernel{amps, rows, make_qubit_list(l.measured, l.k),
                                              make_qubit_list(l.summed, e), uint32_t(l.k), uint32_t(e), n, b, 0,
                                              out};
    for (int64_t start = 0; start < total;) {
        const int64_t C = std::min(capacity, total - start) >> group_bits << group_bits;
        kernel.start = start;
        if (ErrorCode s = launch_blocks(kernel, C >> group_bits, 1u << b, sizeof(double) << b)) return s;
        if (ErrorCode s = download_at(out, host, uint64_t(start), uint64_t(C), sizeof(Real<Amp>))) return s;
        start += C;
    }
    return code::ok;
}

template <class Amp, class Rows>
ErrorCode reduce_probabilities(const DeviceArray& state, const DeviceArray& work, const Amp* amps, Rows rows,
                               const MarginalLists& l, Real<Amp>* host) {
    constexpr bool single = sizeof(Amp) == 8;
    const int n = state.qubits();
    const int e = l.e;
    const int b = std::min(e, 8);
    const int64_t outcomes = state.rows() << l.k;
    char* words = static_cast<char*>(work.primary.data);
    // complex64: the floats are narrowed into the first 4c bytes, so the doubles start after them.
    double* acc = reinterpret_cast<double*>(words + (single ? 4 * outcomes : 0));
    if (ErrorCode s = rt::memset_device(acc, 0, size_t(outcomes) * sizeof(double))) return s;

    int64_t gaps[64];
    int gap_count = 0;
    const int64_t top = l.summed[b - 1];
    for (int j = 0; j < l.k; ++j) {
        if (l.measured[j] < top) gaps[gap_count++] = l.measured[j];
    }
    const marginal_reduce_kernel<Amp, Rows> kernel{amps,
                                                   rows,
                                                   make_qubit_list(l.measured, l.k),
                                                   make_qubit_list(l.summed, e),
                                                   ascending_qubit_list(gaps, gap_count),
                                                   uint32_t(l.k),
                                                   uint32_t(e),
                                                   uint32_t(gap_count),
                                                   n,
                                                   b,
                                                   acc};
    if (ErrorCode s = launch_blocks(kernel, state.rows() << (n - b), 1u << b, sizeof(double) << b)) return s;
    if constexpr (single) {
        if (ErrorCode s = launch_items(narrow_to_float_kernel{acc, reinterpret_cast<float*>(words), outcomes}, outcomes)) {
            return s;
        }
    }
    return download_at(words, host, 0, uint64_t(outcomes), sizeof(Real<Amp>));
}

}  // namespace

ErrorCode measure_probabilities(const DeviceArray& state, const DeviceArray& work, const int64_t* qubits, int64_t k,
                                void* host) {
    const int n = state.qubits();
    return with_state_layout(state, work, [&](auto* amps, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amps)>;
        auto* out = static_cast<Real<Amp>*>(host);
        if (qubits == nullptr) return full_probabilities(state, work, amps, rows, out);
        const MarginalLists lists = marginal_lists(qubits, k, n, state.default_order);
        if (lists.e >= 5) return reduce_probabilities(state, work, amps, rows, lists, out);
        return segment_probabilities(state, work, amps, rows, lists, out);
    });
}
