// Density-matrix elements: index pairs staged through the work buffer, one thread per (row, pair).
#include "measure/density.hpp"

#include <algorithm>
#include <type_traits>

#include "device/element_math.hpp"
#include "device/work_buffer.hpp"
#include "device/launch.hpp"

namespace {

// Thread x: row x / pairs, pair x % pairs; out[x] = a * conj(b) in the element precision.
template <class Amp, class Rows>
struct density_element_kernel {
    const Amp* state;
    Rows rows;
    const int64_t* row_index;
    const int64_t* column_index;
    int64_t pairs;
    int64_t count;
    Amp* out;
    DEVICE void operator()(int64_t x) const {
        if (x >= count) return;
        const int64_t r = x / pairs;
        const int64_t p = x - r * pairs;
        const Amp* row = state + rows.base(r);
        const Amp a = row[row_index[p]];
        const Amp b = row[column_index[p]];
        out[x] = Amp{element_fma(a.re, b.re, a.im * b.im), a.im * b.re - a.re * b.im};
    }
};

}  // namespace

ErrorCode density_elements(const DeviceArray& state, const DeviceArray& work, const int64_t* i, const int64_t* j,
                           int64_t K, void* host) {
    const int64_t R = state.rows();
    return with_state_layout(state, work, [&](auto* amps, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amps)>;
        const int64_t d = sizeof(Amp) / 8;  // words per value
        // Work-buffer areas of a chunk of P pairs: the R x P results, then P row and P column indices.
        const WorkBuffer w(work);
        const int64_t P = w.words() / (R * d + 2);
        if (P < 1) return code::internal;
        auto* results = w.at<Amp>(0);
        auto* row_index = w.at<int64_t>(R * P * d);
        auto* column_index = w.at<int64_t>(R * P * d + P);
        for (int64_t start = 0; start < K;) {
            const int64_t chunk = std::min(P, K - start);
            if (ErrorCode s = to_device(row_index, i + start, uint64_t(chunk) * sizeof(int64_t))) return s;
            if (ErrorCode s = to_device(column_index, j + start, uint64_t(chunk) * sizeof(int64_t))) return s;
            const density_element_kernel<Amp, decltype(rows)> kernel{amps,  rows,      row_index, column_index,
                                                                     chunk, R * chunk, results};
            if (ErrorCode s = launch_sequence(over_items(kernel, R * chunk))) return s;
            // The chunk's columns of every row of the R x K host result.
            char* columns = static_cast<char*>(host) + start * int64_t(sizeof(Amp));
            if (ErrorCode s = to_host_rows(columns, uint64_t(K) * sizeof(Amp), results,
                                           uint64_t(chunk) * sizeof(Amp), uint64_t(chunk) * sizeof(Amp), uint64_t(R))) {
                return s;
            }
            start += chunk;
        }
        return code::ok;
    });
}
