// The arbitrary unitary gate and arbitrary_unitary_kernel (dense product per group, staged in scratch).
#include "gates/arbitrary_unitary.hpp"

#include <algorithm>

#include "device/qubit_list.hpp"
#include "gates/gate_math.hpp"
#include "gates/gate_plan.hpp"

namespace {

// Places bit k-1-t of i at list[t].
DEVICE uint64_t spread_msb_first(uint64_t i, const QubitList& list, uint32_t k) {
    uint64_t x = 0;
    for (uint32_t t = 0; t < k; ++t) x |= ((i >> (k - 1 - t)) & 1) << list.entries[t];
    return x;
}

template <class Amp, class Rows>
struct arbitrary_unitary_kernel {
    Amp* state;
    Rows rows;
    Amp* scratch;  // one slot of 2^k amplitudes per block
    const Coeff* matrix;
    int64_t groups;
    int64_t first_group;
    int n;
    QubitList list;
    uint32_t k;
    DEVICE void operator()(kd::Block& b) const {
        const int64_t block = b.index();
        if (block >= groups) return;
        const int64_t group = first_group + block;
        const int free_bits = n - int(k);
        const int64_t row = group >> free_bits;
        uint64_t rest = uint64_t(group - (row << free_bits));
        uint64_t qmask = 0;
        for (uint32_t t = 0; t < k; ++t) qmask |= uint64_t(1) << list.entries[t];
        // The group's bits, from the least significant up, over the positions outside the gate's qubits.
        uint64_t base_index = 0;
        for (int pos = 0; pos < n && rest != 0; ++pos) {
            if ((qmask >> pos) & 1) continue;
            base_index |= (rest & 1) << pos;
            rest >>= 1;
        }
        const int64_t dim = int64_t(1) << k;
        const int threads = b.size();
        Amp* amps = state + rows.base(row);
        Amp* slot = scratch + block * dim;
        b.each([&](int t) {
            for (int64_t i = t; i < dim; i += threads) slot[i] = amps[base_index | spread_msb_first(i, list, k)];
        });
        b.sync();
        b.each([&](int t) {
            for (int64_t i = t; i < dim; i += threads) {
                const Coeff* u_row = matrix + i * dim;
                double re = 0, im = 0;
                for (int64_t j = 0; j < dim; ++j) {
                    const Coeff u = u_row[j];
                    const Coeff v = kd::widen(slot[j]);
                    re += u.re * v.re - u.im * v.im;
                    im += kd::fma(u.re, v.im, u.im * v.re);
                }
                amps[base_index | spread_msb_first(i, list, k)] = kd::narrow<Amp>(re, im);
            }
        });
    }
};

}  // namespace

ErrorCode apply_arbitrary_unitary(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t k,
                                  const Coeff* matrix) {
    if (state.rows() == 0) return code::ok;
    const int64_t dim = int64_t(1) << k;
    ArrayView device_matrix;
    if (ErrorCode s = allocate_view(device_matrix, dim * dim, 0, sizeof(Coeff), dtype_complex128)) return s;
    if (ErrorCode s = upload(device_matrix.data, matrix, uint64_t(dim * dim), sizeof(Coeff))) return s;
    const QubitList list = make_qubit_list(bits, k);

    const int64_t groups = state.primary.count >> k;
    const int n = state.qubits();
    const auto* u = static_cast<const Coeff*>(device_matrix.data);
    ArrayView temporary;
    return with_state_layout(state, work, [&](auto* amp, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amp)>;
        using Rows = decltype(rows);
        // Scratch slots live in the work words; a buffer too small for one group gets a one-group temporary.
        const int64_t words = work.primary.count;
        int64_t capacity = sizeof(Amp) == 8 ? words : words / 2;
        Amp* scratch = static_cast<Amp*>(work.primary.data);
        if (capacity < dim) {
            if (ErrorCode s = allocate_view(temporary, dim, 0, sizeof(Amp), state.primary.dtype)) return s;
            scratch = static_cast<Amp*>(temporary.data);
            capacity = dim;
        }
        // Both grid shapes are formed before the first launch, so a refusal leaves the state untouched.
        const int64_t full = std::min(capacity / dim, groups);
        const int64_t last = groups - (groups - 1) / full * full;
        const LaunchGrid full_grid = launch_grid(full);
        const LaunchGrid last_grid = launch_grid(last);
        if (full_grid.x == 0 || last_grid.x == 0) return code::grid_impossible;
        for (int64_t first = 0; first < groups; first += full) {
            const int64_t count = std::min(full, groups - first);
            const arbitrary_unitary_kernel<Amp, Rows> kernel{amp, rows, scratch, u, count, first, n, list, uint32_t(k)};
            enqueue_blocks(kernel, count == full ? full_grid : last_grid, threads_per_block, 0);
        }
        return finish_launch();
    });
}
