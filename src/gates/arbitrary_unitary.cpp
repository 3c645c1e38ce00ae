// The arbitrary unitary gate and arbitrary_unitary_kernel (dense product per group, staged in scratch).
#include "gates/arbitrary_unitary.hpp"

#include <algorithm>

#include "device/bit_index.hpp"
#include "device/work_buffer.hpp"
#include "device/scratch.hpp"
#include "gates/gate_math.hpp"
#include "gates/gate_plan.hpp"

namespace {

// Places bit k-1-t of i at list[t] (walking i from its least significant bit, list[k-1] first).
DEVICE uint64_t spread_msb_first(uint64_t i, const QubitList& list, uint32_t k) {
    uint64_t x = 0;
    for (uint32_t t = k; t-- > 0; i >>= 1) x |= (i & 1) << list.entries[t];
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
    QubitList list;       // entry 0 carries the most significant index bit
    QubitList ascending;  // the same bits in increasing order
    uint32_t k;
    DEVICE void operator()(kd::Block& b) const {
        const int64_t block = b.index();
        if (block >= groups) return;
        const int64_t group = first_group + block;
        const int free_bits = n - int(k);
        const int64_t row = group >> free_bits;
        // The group's bits, from the least significant up, over the positions outside the gate's qubits.
        const uint64_t base_index = expand_index(uint64_t(group - (row << free_bits)), ascending, k);
        const int64_t dim = int64_t(1) << k;
        const int threads = b.size();
        Amp* amps = state + rows.base(row);
        Amp* slot = scratch + block * dim;
        b.each_below(dim, [&](int t) {
            for (int64_t i = t; i < dim; i += threads) slot[i] = amps[base_index | spread_msb_first(i, list, k)];
        });
        b.sync();
        b.each_below(dim, [&](int t) {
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

// Where a call keeps its device matrix and its group slots: both in the work buffer when it holds the
// matrix and one group; else the matrix in the engine's scratch block and the slots in the work buffer
// when it holds one group; else both in the scratch block, with room for one group.
struct UnitaryScratch {
    Coeff* matrix = nullptr;
    void* slots = nullptr;
    uint64_t slot_bytes = 0;
};

ErrorCode place_unitary_scratch(const DeviceArray& work, uint64_t matrix_bytes, uint64_t group_bytes,
                                ScratchHold& scratch, UnitaryScratch& out) {
    const WorkBuffer w(work);
    char* words = w.at<char>(0);
    const uint64_t work_bytes = w.bytes();
    void* block = nullptr;
    if (work_bytes >= matrix_bytes + group_bytes) {
        out = {reinterpret_cast<Coeff*>(words), words + matrix_bytes, work_bytes - matrix_bytes};
    } else if (work_bytes >= group_bytes) {
        if (ErrorCode s = scratch.take(matrix_bytes, &block)) return s;
        out = {static_cast<Coeff*>(block), words, work_bytes};
    } else {
        if (ErrorCode s = scratch.take(matrix_bytes + group_bytes, &block)) return s;
        out = {static_cast<Coeff*>(block), static_cast<char*>(block) + matrix_bytes, group_bytes};
    }
    return code::ok;
}

}  // namespace

ErrorCode apply_arbitrary_unitary(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t k,
                                  const Coeff* matrix) {
    if (state.rows() == 0) return code::ok;
    const int64_t dim = int64_t(1) << k;
    const uint64_t amp_bytes = state.single_precision() ? sizeof(kd::complex64) : sizeof(kd::complex128);
    ScratchHold hold;
    UnitaryScratch scratch;
    if (ErrorCode s = place_unitary_scratch(work, uint64_t(dim * dim) * sizeof(Coeff), uint64_t(dim) * amp_bytes,
                                            hold, scratch)) {
        return s;
    }
    if (ErrorCode s = to_device(scratch.matrix, matrix, uint64_t(dim * dim) * sizeof(Coeff))) return s;
    const QubitList list = make_qubit_list(bits, k);
    const QubitList ascending = ascending_qubit_list(bits, k);

    const int64_t groups = state.primary.count >> k;
    const int n = state.qubits();
    return with_state_layout(state, work, [&](auto* amp, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amp)>;
        using Rows = decltype(rows);
        const int64_t full = std::min(int64_t(scratch.slot_bytes / sizeof(Amp)) / dim, groups);
        Amp* slots = static_cast<Amp*>(scratch.slots);
        return launch_repeated((groups - 1) / full + 1, [&](int64_t launch) {
            const int64_t first = launch * full;
            const int64_t count = std::min(full, groups - first);
            const arbitrary_unitary_kernel<Amp, Rows> kernel{amp,  rows, slots, scratch.matrix, count, first,
                                                             n,    list, ascending, uint32_t(k)};
            return over_blocks(kernel, count, threads_per_block);
        });
    });
}
