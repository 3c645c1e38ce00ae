// Block reductions shared by probabilities, row norms, the sampler and normalisation: the halving sum
// and the row-norm kernels with their blocks-per-row plan.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/device_array.hpp"
#include "device/element_math.hpp"
#include "platform/kernel.hpp"

// one_block_row_qubits (device/device_array.hpp): rows up to it are reduced one block per row
// (row_norm_kernel); larger rows are spread over several blocks (row_norm_partial_kernel, then a second pass).

// After every thread has written its slot: adds the first `length` slots (a power of two, at most the
// block size) by halving strides; slot 0 then holds their total. Ends with a barrier, so slot 0 may be
// read by every thread.
DEVICE void halving_sum(const kd::Block& b, double* slot, int length) {
    b.sync();
    for (int s = length / 2; s > 0; s /= 2) {
        b.each_below(s, [&](int t) {
            kd::count_flops(1);
            slot[t] += slot[t + s];
        });
        b.sync();
    }
}

// halving_sum of the block's one slot a thread (b.size() a power of two).
DEVICE void halving_sum(const kd::Block& b, double* slot) { halving_sum(b, slot, b.size()); }

// After every thread has written its slots: `arrays` arrays of 2^bits slots, `stride` slots apart, each
// added as halving_sum adds one; slot o * stride then holds array o's total. On the device all arrays'
// additions of one stride are one step, so the arrays keep more threads busy than one would; where the
// threads run in turn, the arrays are halved one after another. Ends with a barrier, so the totals may
// be read by every thread.
DEVICE void halving_sums(const kd::Block& b, double* slot, int bits, int stride, int arrays) {
    if constexpr (kd::threads_in_turn) {
        for (int o = 0; o < arrays; ++o) halving_sum(b, slot + o * stride, 1 << bits);
        return;
    }
    b.sync();
    for (int shift = bits - 1; shift >= 0; --shift) {
        const int s = 1 << shift;
        b.each_span(int64_t(arrays) << shift, [&](int64_t first, int64_t count) {
            for (int64_t i = first; i < first + count; ++i) {
                double* a = slot + (i >> shift) * stride + (i & (s - 1));
                kd::count_flops(1);
                a[0] += a[s];
            }
        });
        b.sync();
    }
}

// One block per row (n <= one_block_row_qubits): out[r] = sum of |a|^2 over row r.
template <class Amp, class Rows>
struct row_norm_kernel {
    const Amp* state;
    Rows rows;
    int n;
    double* out;
    int64_t items_per_block() const { return int64_t(1) << n; }
    static size_t shared_bytes(unsigned threads) { return threads * sizeof(double); }  // one slot a thread
    DEVICE void operator()(kd::Block& b) const {
        double* slot = b.shared<double>();
        const int64_t r = b.index();
        const int64_t cols = int64_t(1) << n;
        const Amp* row = state + rows.base(r);
        b.strided_sum(slot, cols, [&](int64_t c) { return squared_magnitude(row[c]); });
        halving_sum(b, slot);
        b.single([&] { out[r] = slot[0]; });
    }
};

// 2^p blocks per row: block B sums segment B & (2^p - 1) of row B >> p into out[B].
template <class Amp, class Rows>
struct row_norm_partial_kernel {
    const Amp* state;
    Rows rows;
    int n;
    int p;
    double* out;
    int64_t items_per_block() const { return (int64_t(1) << n) >> p; }
    static size_t shared_bytes(unsigned threads) { return threads * sizeof(double); }  // one slot a thread
    DEVICE void operator()(kd::Block& b) const {
        double* slot = b.shared<double>();
        const int64_t block = b.index();
        const int64_t r = block >> p;
        const int64_t length = (int64_t(1) << n) >> p;
        const Amp* segment = state + rows.base(r) + (block & ((int64_t(1) << p) - 1)) * length;
        b.strided_sum(slot, length, [&](int64_t c) { return squared_magnitude(segment[c]); });
        halving_sum(b, slot);
        b.single([&] { out[block] = slot[0]; });
    }
};

// Block-wide sum of row r's 2^p partials (thread t adds t, t + size, ...), readable by every thread.
DEVICE double sum_row_partials(const kd::Block& b, const double* partials, int p, int64_t r) {
    double* slot = b.shared<double>();
    const double* mine = partials + (r << p);
    b.strided_sum(slot, int64_t(1) << p, [&](int64_t i) { return mine[i]; });
    halving_sum(b, slot);
    return slot[0];
}

// Block r: out[r] = the sum of the 2^p partials of row r (a row's segments, or an outcome's block
// totals) in the fixed order of sum_row_partials, in the output precision.
template <class Out>
struct partial_sums_total_kernel {
    const double* partials;
    int p;
    Out* out;
    int64_t items_per_block() const { return int64_t(1) << p; }
    static size_t shared_bytes(unsigned threads) { return threads * sizeof(double); }  // one slot a thread
    DEVICE void operator()(kd::Block& b) const {
        const int64_t r = b.index();
        const double total = sum_row_partials(b, partials, p, r);
        b.single([&] { out[r] = Out(total); });
    }
};

// Blocks per row (2^p) and threads per block of the two-pass row norm, by the number of rows.
struct RowNormPlan {
    int p;
    unsigned threads;
};

inline RowNormPlan row_norm_plan(int64_t rows) {
    if (rows <= 1) return {9, 64};
    if (rows == 2) return {8, 64};
    if (rows <= 4) return {7, 64};
    if (rows <= 9) return {6, 64};
    if (rows <= 100) return {5, 64};
    return {6, 32};
}
