// The arbitrary diagonal gate and arbitrary_diagonal_kernel.
#include "gates/arbitrary_diagonal.hpp"

#include "device/bit_index.hpp"
#include "device/element_math.hpp"
#include "device/scratch.hpp"
#include "device/work_buffer.hpp"
#include "gates/gate_plan.hpp"

namespace {

// Multiplies each amplitude in place by the diagonal entry that the listed bits of its column
// select. The row plays no part in the choice, so all rows of a batch get the same diagonal.
template <class Amp, class Rows>
struct arbitrary_diagonal_kernel {
    Amp* state;
    Rows rows;
    const Coeff* diagonal;
    int64_t items;
    int shift;  // n
    uint64_t col_mask;
    QubitList list;  // entry 0 carries the most significant index bit
    uint32_t k;
    DEVICE void operator()(int64_t g) const {
        if (g < items) span(g, 1);
    }
    // The amplitudes below the lowest listed bit share one diagonal entry.
    DEVICE void run(int64_t first, int64_t count) const {
        // Starts at a whole row, so a stretch never outgrows one, and shrinks to the lowest listed
        // bit: with bits 5 and 3 listed it is 8, as columns 0 to 7 differ in neither.
        uint64_t stretch = col_mask + 1;
        for (uint32_t j = 0; j < k; ++j) {
            const uint64_t bit = uint64_t(1) << list.entries[j];
            if (bit < stretch) stretch = bit;
        }
        run_stretches(*this, first, count, items, stretch);
    }
    // Row and entry are read once, from g, so the span must stay within one stretch. With shift 3
    // and list (2, 0), g = 12 is row 1, column 4: bit 2 is set, bit 0 clear, giving entry 2.
    DEVICE void span(int64_t g, int64_t count) const {
        const uint64_t col = uint64_t(g) & col_mask;
        const int64_t row = g >> shift;
        const Coeff d = diagonal[gather_msb_first(col, list, k)];
        Amp* s = state + rows.base(row) + int64_t(col);
        each_in_span(count, [&](int64_t j) { scale(s[j], d); }, s);
    }
};

}  // namespace

// Also sizes the block that apply_arbitrary_diagonal takes, so the announced need and the actual
// one agree.
UploadNeeds arbitrary_diagonal_needs(const DeviceArray& work, int64_t k) {
    const uint64_t bytes = (uint64_t(1) << k) * sizeof(Coeff);
    return {WorkBuffer(work).bytes() < bytes ? bytes : 0, 0};
}

ErrorCode apply_arbitrary_diagonal(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t k,
                                   const Coeff* diagonal) {
    if (state.rows() == 0) return code::ok;
    const uint64_t entries = uint64_t(1) << k;
    const WorkBuffer w(work);
    void* device = w.at<Coeff>(0);
    // Declared at function scope so that the hold lasts past the launch, whose kernel reads the
    // diagonal through device.
    ScratchHold scratch;
    if (const uint64_t bytes = arbitrary_diagonal_needs(work, k).scratch_bytes) {
        if (ErrorCode s = scratch.take(bytes, &device)) return s;
    }
    if (ErrorCode s = to_device(device, diagonal, entries * sizeof(Coeff))) return s;
    const QubitList list = make_qubit_list(bits, k);
    const int64_t items = state.primary.count;
    const int n = state.qubits();
    const uint64_t col_mask = state.primary.cols - 1;
    const auto* d = static_cast<const Coeff*>(device);
    return launch_each(state, work, items, 1, [&](auto* amp, auto rows, int64_t) {
        return kernel_for<arbitrary_diagonal_kernel>(amp, rows, d, items, n, col_mask, list, uint32_t(k));
    });
}
