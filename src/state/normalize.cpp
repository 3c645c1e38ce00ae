// Normalisation: normalize_rows_kernel (one block per row, n <= one_block_row_qubits), and for larger
// states the shared row_norm_partial_kernel followed by row_scale_factor_kernel and scale_rows_kernel (those
// two also finish a row whose segment sums were made elsewhere: a distributed state's).
#include "state/normalize.hpp"

#include "device/element_math.hpp"
#include "device/work_buffer.hpp"
#include "device/launch.hpp"
#include "measure/reductions.hpp"

namespace {

constexpr double normalisable_above = 1e-14;  // on the squared norm

DEVICE double scale_factor(double squared_norm) {
    return squared_norm > normalisable_above ? 1.0 / kd::sqrt(squared_norm) : 0.0;
}

// A cleared row is written as zeros rather than multiplied by 0, so that it holds zeros even when it
// held infinities or NaNs.
template <class Amp>
DEVICE Amp cleared_or_scaled(Amp a, double f) {
    return f == 0.0 ? Amp{0, 0} : scaled(a, f);
}

constexpr unsigned single_pass_threads = 256;

// Block r: sums row r, publishes its factor, writes flag byte r, then scales the row.
template <class Amp, class Rows>
struct normalize_rows_kernel {
    Amp* state;
    Rows rows;
    int n;
    uint8_t* flags;
    // Shared memory: the threads' slots, then the factor the block publishes.
    struct Areas {
        double* slot;
        double* factor;
    };
    static HOST_DEVICE Areas carve(kd::SharedAreas& s, int threads) { return {s.take<double>(threads), s.take<double>(1)}; }
    static size_t shared_bytes(unsigned threads) { return kd::shared_bytes_for(carve, int(threads)); }
    DEVICE void operator()(kd::Block& b) const {
        kd::SharedAreas shared(b.shared<char>());
        const Areas areas = carve(shared, b.size());
        double* slot = areas.slot;
        double* factor = areas.factor;
        const int64_t r = b.index();
        const int64_t cols = int64_t(1) << n;
        Amp* row = state + rows.base(r);
        b.strided_sum(slot, cols, [&](int64_t c) { return squared_magnitude(row[c]); });
        halving_sum(b, slot);
        b.single([&] {
            const double f = scale_factor(slot[0]);
            flags[r] = f == 0.0 ? 1 : 0;
            *factor = f;
        });
        b.sync();
        b.each([&](int t) {
            const double f = *factor;
            for (int64_t c = t; c < cols; c += b.size()) row[c] = cleared_or_scaled(row[c], f);
        });
    }
};

constexpr unsigned factor_threads = 512;

// Block r adds the row's 2^p partial sums and stores the factor and the flag of row r.
struct row_scale_factor_kernel {
    const double* partials;
    int p;
    double* factors;
    uint8_t* flags;
    static size_t shared_bytes(unsigned threads) { return threads * sizeof(double); }  // one slot a thread
    DEVICE void operator()(kd::Block& b) const {
        const int64_t r = b.index();
        const double total = sum_row_partials(b, partials, p, r);
        b.single([&] {
            const double f = scale_factor(total);
            factors[r] = f;
            flags[r] = f == 0.0 ? 1 : 0;
        });
    }
};

template <class Amp, class Rows>
struct scale_rows_kernel {
    Amp* state;
    Rows rows;
    int64_t count;
    uint64_t mask;
    int n;
    const double* factors;
    DEVICE void operator()(int64_t t) const {
        if (t >= count) return;
        const int64_t r = t >> n;
        Amp& a = state[rows.base(r) + int64_t(uint64_t(t) & mask)];
        a = cleared_or_scaled(a, factors[r]);
    }
};

// Work-buffer areas of normalisation: on the two-pass path the R * 2^p partial sums, then the R factors,
// then the R flag bytes; on the single-pass path only the flags, from word 0.
struct NormalizeAreas {
    double* partials;
    double* factors;
    uint8_t* flags;
};

NormalizeAreas normalize_areas(const DeviceArray& state, const DeviceArray& work) {
    const WorkBuffer w(work);
    if (state.qubits() <= one_block_row_qubits) return {nullptr, nullptr, w.at<uint8_t>(0)};
    const int64_t r = state.rows();
    const int64_t partial_count = r << row_norm_plan(r).p;
    return {w.at<double>(0), w.at<double>(partial_count), w.at<uint8_t>(partial_count + r)};
}

template <class Amp, class Rows>
ErrorCode normalize_single_pass(Amp* amps, Rows rows, const DeviceArray& state, const DeviceArray& work) {
    const normalize_rows_kernel<Amp, Rows> kernel{amps, rows, state.qubits(), normalize_areas(state, work).flags};
    return launch_sequence(over_blocks(kernel, state.rows(), single_pass_threads));
}

// Each row's factor and flag from its 2^p segment sums, then the scaling.
template <class Amp, class Rows>
ErrorCode scale_by_partials(Amp* amps, Rows rows, const DeviceArray& state, const double* partials, int p,
                            double* factors, uint8_t* flags) {
    const int64_t count = state.primary.count;
    return launch_sequence(
        over_blocks(row_scale_factor_kernel{partials, p, factors, flags}, state.rows(), factor_threads),
        over_items(scale_rows_kernel<Amp, Rows>{amps, rows, count, state.primary.cols - 1, state.qubits(), factors},
                   count));
}

// Row sums by segments, then each row's factor and flag, then the scaling.
template <class Amp, class Rows>
ErrorCode normalize_two_pass(Amp* amps, Rows rows, const DeviceArray& state, const DeviceArray& work) {
    const int64_t r = state.rows();
    const RowNormPlan plan = row_norm_plan(r);
    const NormalizeAreas a = normalize_areas(state, work);
    const row_norm_partial_kernel<Amp, Rows> partial{amps, rows, state.qubits(), plan.p, a.partials};
    if (ErrorCode e = launch_sequence(over_blocks(partial, r << plan.p, plan.threads))) return e;
    return scale_by_partials(amps, rows, state, a.partials, plan.p, a.factors, a.flags);
}

}  // namespace

ErrorCode normalize_by_partials(const DeviceArray& state, const DeviceArray& work, const double* partials, int p,
                                double* factors, uint8_t* flags) {
    return with_state_layout(state, work, [&](auto* amps, auto rows) -> ErrorCode {
        return scale_by_partials(amps, rows, state, partials, p, factors, flags);
    });
}

ErrorCode normalize_rows(const DeviceArray& state, const DeviceArray& work, uint8_t* flags) {
    const bool single_pass = state.qubits() <= one_block_row_qubits;
    const ErrorCode s = with_state_layout(state, work, [&](auto* amps, auto rows) -> ErrorCode {
        if (single_pass) return normalize_single_pass(amps, rows, state, work);
        return normalize_two_pass(amps, rows, state, work);
    });
    if (s != code::ok) return s;
    const uint64_t rows = uint64_t(state.rows());
    if (ErrorCode c = to_host(flags, normalize_areas(state, work).flags, rows)) return c;
    for (uint64_t r = 0; r < rows; ++r) {
        if (flags[r] != 0) return code::not_normalisable;
    }
    return code::ok;
}
