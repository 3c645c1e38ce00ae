// Collapse measurement and reset on the sampler: collapse_row_kernel, collapse_finish_kernel and their flow.
#include "measure/collapse.hpp"

#include "device/launch.hpp"
#include "measure/collapse_kernels.hpp"
#include "measure/sampler.hpp"
#include "platform/runtime.hpp"

namespace {

// How a survivor ends, given its row, the row's pattern, the survivor's unmeasured bits d and the scale.
// Collapse renormalises it in place.
struct rescale_in_place {
    template <class Amp>
    DEVICE void operator()(Amp* row, uint64_t pattern, uint64_t d, double s) const {
        const uint64_t index = pattern | d;
        row[index] = scaled(row[index], s);
    }
};

// Reset renormalises it into the index whose measured bits are 0 and zeroes its old place.
struct move_to_zero {
    template <class Amp>
    DEVICE void operator()(Amp* row, uint64_t pattern, uint64_t d, double s) const {
        const uint64_t index = pattern | d;
        row[d] = scaled(row[index], s);
        if (index != d) row[index] = Amp{0, 0};
    }
};

// One block per row (n <= one_block_row_qubits): zero the others, sum the survivors, publish the scale, finish them.
template <class Amp, class Rows, class Finish>
struct collapse_row_kernel {
    Amp* state;
    Rows rows;
    int n;
    const uint64_t* outcomes;
    uint64_t mask;
    QubitList summed;
    uint32_t e;
    QubitList kept;
    Finish finish;
    int64_t items_per_block() const { return int64_t(1) << n; }
    static size_t shared_bytes(unsigned threads) { return kd::shared_bytes_for(carve_collapse_row, int(threads)); }
    DEVICE void operator()(kd::Block& b) const {
        const int64_t r = b.index();
        Amp* row = state + rows.base(r);
        const PublishedCollapse c = collapse_single_row(b, row, n, outcomes[r], mask, summed, e, kept);
        b.each([&](int t) {
            for (int64_t v = t; v < (int64_t(1) << e); v += b.size()) {
                finish(row, *c.pattern, scatter_bits(uint64_t(v), summed, e), *c.scale);
            }
        });
    }
};

// Multi-block path, pass 3: one thread per survivor finishes it with its row's scale.
template <class Amp, class Rows, class Finish>
struct collapse_finish_kernel {
    Amp* state;
    Rows rows;
    const uint64_t* patterns;
    const double* scales;
    QubitList summed;
    uint32_t e;
    int64_t count;
    Finish finish;
    DEVICE void operator()(int64_t i) const {
        if (i >= count) return;
        const int64_t r = i >> e;
        const uint64_t v = uint64_t(i) & ((uint64_t(1) << e) - 1);
        finish(state + rows.base(r), patterns[r], scatter_bits(v, summed, e), scales[r]);
    }
};

// Projects every row onto (sampled index AND mask) and finishes its survivors. `outcomes` holds the R
// sampled indices on the device (the sampler's sample area); on the multi-block path (n > one_block_row_qubits) they are
// replaced by their masked patterns and the next R words receive the scales, then R * 512 partials.
template <class Finish>
ErrorCode collapse_rows(const DeviceArray& state, const DeviceArray& work, uint64_t* outcomes, const MeasuredBits& bits,
                        Finish finish) {
    const int n = state.qubits();
    const int64_t rows_count = state.rows();
    return with_state_layout(state, work, [&](auto* amps, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amps)>;
        using Rows = decltype(rows);
        if (n <= one_block_row_qubits) {
            const collapse_row_kernel<Amp, Rows, Finish> kernel{amps, rows, n, outcomes, bits.mask, bits.summed, bits.e,
                                                                bits.kept, finish};
            return launch_sequence(over_blocks(kernel, rows_count, collapse_row_threads));
        }
        // Pass 1 sums each row's segments, pass 2 each row's scale, pass 3 finishes the survivors. The
        // scales follow the row_count outcomes in the work buffer, and the partial sums follow the scales.
        double* scales = reinterpret_cast<double*>(outcomes + rows_count);
        double* partials = scales + rows_count;
        const int64_t survivors = rows_count << bits.e;
        return launch_sequence(
            over_blocks(collapse_partial_kernel<Amp, Rows>{amps, rows, n, outcomes, bits.mask, partials},
                        rows_count << collapse_segments_log2, collapse_block_threads),
            over_blocks(collapse_scale_kernel{partials, outcomes, bits.mask, scales}, rows_count, collapse_block_threads),
            over_items(collapse_finish_kernel<Amp, Rows, Finish>{amps, rows, outcomes, scales, bits.summed, bits.e,
                                                                 survivors, finish},
                       survivors));
    });
}

}  // namespace

MeasuredBits measured_bits(int n, const QubitList& measured, uint32_t k) {
    MeasuredBits bits;
    bits.measured = measured;
    bits.k = k;
    if (k == 0) {
        bits.mask = (uint64_t(1) << n) - 1;
    } else {
        for (uint32_t j = 0; j < k; ++j) bits.mask |= uint64_t(1) << measured.entries[j];
    }
    for (int p = 0; p < n; ++p) {
        if ((bits.mask >> p) & 1) {
            bits.kept.entries[p - bits.e] = uint8_t(p);
        } else {
            bits.summed.entries[bits.e++] = uint8_t(p);
        }
    }
    return bits;
}

MeasuredBits listed_bits(int n, bool default_order, const int64_t* qubits, int64_t count) {
    const BitOrder order(n, default_order);
    QubitList list;
    for (int64_t j = 0; j < count; ++j) list.entries[j] = uint8_t(order.bit_of(qubits[j]));
    return measured_bits(n, list, uint32_t(count));
}

ErrorCode collapse_measure(const DeviceArray& state, const DeviceArray& work, const MeasuredBits& bits,
                           uint32_t seed, uint64_t offset, uint64_t* host, Survivors survivors) {
    const QubitList none;
    if (ErrorCode s = draw_samples(state, work, none, 0, 1, seed, offset, nullptr)) return s;
    if (ErrorCode s = finish_launch()) return s;
    uint64_t* outcomes = sample_area(state, work, 1);
    const ErrorCode collapsed = survivors == Survivors::move_to_zero
                                    ? collapse_rows(state, work, outcomes, bits, move_to_zero{})
                                    : collapse_rows(state, work, outcomes, bits, rescale_in_place{});
    if (collapsed != code::ok || host == nullptr) return collapsed;
    if (bits.k >= 1) {
        if (ErrorCode s = gather_outcomes(outcomes, state.rows(), bits.measured, bits.k)) return s;
    }
    return to_host(host, outcomes, uint64_t(state.rows()) * 8);
}
