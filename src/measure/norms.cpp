// Row sums of squared magnitudes through the shared row-norm kernels.
#include "measure/norms.hpp"

#include <type_traits>

#include "device/launch.hpp"
#include "device/work_buffer.hpp"
#include "measure/reductions.hpp"

namespace {

// Both block sizes must be powers of two, because halving_sum folds the slots by halving strides.
constexpr unsigned single_pass_threads = 256;
constexpr unsigned final_threads = 512;

}  // namespace

// Results are built in the work buffer and copied to host last, so a failed launch returns its
// error with host untouched.
ErrorCode row_sums(const DeviceArray& state, const DeviceArray& work, double* host) {
    const int n = state.qubits();
    const int64_t R = state.rows();
    double* words = WorkBuffer(work).at<double>(0);
    return with_state_layout(state, work, [&](auto* amps, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amps)>;
        using Rows = decltype(rows);
        if (n <= one_block_row_qubits) {
            const row_norm_kernel<Amp, Rows> kernel{amps, rows, n, words};
            if (ErrorCode s = launch_sequence(over_blocks(kernel, R, single_pass_threads))) return s;
            return to_host(host, words, uint64_t(R) * sizeof(double));
        }
        // The plan trades blocks per row against row count: 4 rows give p = 7, so 4 << 7 = 512
        // blocks each write one partial.
        const RowNormPlan plan = row_norm_plan(R);
        const row_norm_partial_kernel<Amp, Rows> partial{amps, rows, n, plan.p, words};
        if (ErrorCode s = launch_sequence(over_blocks(partial, R << plan.p, plan.threads))) return s;
        // Totals start right after the partials, so the final pass never overwrites its input;
        // with 4 rows they fill words 512 to 515.
        double* totals = words + (R << plan.p);
        const partial_sums_total_kernel<double> final_pass{words, plan.p, totals};
        if (ErrorCode s = launch_sequence(over_blocks(final_pass, R, final_threads))) return s;
        return to_host(host, totals, uint64_t(R) * sizeof(double));
    });
}
