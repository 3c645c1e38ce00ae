// Stacking (stack_rows_kernel, one instantiation per pair of precisions) and qubit addition (add_qubits_kernel).
#include "state/stack.hpp"

#include <type_traits>

#include "device/launch.hpp"

namespace {

// Builds new compact states on the device from existing ones, either by joining the rows of
// several states or by widening each row with new qubits. stack_states allocates the whole batch
// once, then launches one kernel per item, with a running first row that gives each item its own
// band of the destination. add_qubits launches a single kernel over the destination, where every
// element is either cleared or fetched from one source column. Both read their sources through the
// row accessor that with_state_layout supplies.
template <class Dst, class Src>
DEVICE Dst convert_amplitude(Src a) {
    // Equal precisions copy the amplitude unchanged; a differing pair goes through kd::narrow, in
    // whichever direction.
    if constexpr (std::is_same_v<Dst, Src>) {
        return a;
    } else {
        return kd::narrow<Dst>(a.re, a.im);
    }
}

// Row r of the source becomes row first_row + r of the compact destination; with kd::TableRows it
// reads row-table sources too.
template <class Dst, class Src, class Rows>
struct stack_rows_kernel {
    Dst* dst;
    const Src* src;
    Rows rows;
    int64_t first_row;
    int64_t count;
    uint64_t mask;
    int n;
    int64_t dst_stride;
    DEVICE void operator()(int64_t t) const {
        if (t >= count) return;
        // With 4 columns (n = 2) and first_row = 3, t = 6 is source row 1, column 2, and lands at
        // (3 + 1) * 4 + 2 = 18.
        const int64_t r = t >> n;
        const int64_t c = int64_t(uint64_t(t) & mask);
        dst[(first_row + r) * dst_stride + c] = convert_amplitude<Dst>(src[rows.base(r) + c]);
    }
};

// Destination column c holds the source amplitude at c with the a bits at e.. removed, or 0 when any of
// those bits is set. The same kernel serves row-table states through kd::TableRows.
template <class Amp, class Rows>
struct add_qubits_kernel {
    Amp* dst;
    const Amp* src;
    Rows rows;
    int64_t count;
    uint64_t mask;
    int shift;
    int a;
    uint64_t inserted;  // (2^a - 1) << e
    uint64_t low;       // 2^e - 1
    int64_t dst_stride;
    DEVICE void operator()(int64_t t) const {
        if (t >= count) return;
        const int64_t r = t >> shift;
        const uint64_t c = uint64_t(t) & mask;
        Amp* out = dst + r * dst_stride + int64_t(c);
        // For a = 2 and e = 1, inserted is 6 and low is 1. Column 11 has an inserted bit set and
        // becomes 0; column 9 has none, so its high part moves down by 2, its lowest bit stays,
        // and it reads source column 3.
        if ((c & inserted) != 0) {
            *out = Amp{0, 0};
            return;
        }
        *out = src[rows.base(r) + int64_t(((c >> a) & ~low) | (c & low))];
    }
};

template <class Dst, class Src, class Rows>
ErrorCode launch_stack(Dst* dst, const Src* src, Rows rows, int64_t first_row, const DeviceArray& item) {
    const ArrayView& v = item.primary;
    // The item's own count and qubit number drive the launch, and its cols also serve as the
    // destination stride, which holds because all items have equal cols.
    const stack_rows_kernel<Dst, Src, Rows> kernel{dst,     src, rows, first_row, v.count, v.cols - 1,
                                                   item.qubits(), int64_t(v.cols)};
    return launch_sequence(over_items(kernel, v.count));
}

}  // namespace

ErrorCode stack_states(const DeviceArray* const* items, int64_t item_count, int64_t total_rows, int32_t dtype,
                       const DeviceArray& work, DeviceArray& out) {
    // The first item supplies the bit order and column count for the whole batch, so the list must
    // not be empty.
    const DeviceArray& first = *items[0];
    out.kind = kind_batch;
    out.default_order = first.default_order;
    if (ErrorCode s = allocate_view(out.primary, total_rows, first.primary.cols, element_size_of(dtype), dtype)) {
        return s;
    }
    int64_t first_row = 0;
    for (int64_t i = 0; i < item_count; ++i) {
        const DeviceArray& item = *items[i];
        // The layout is resolved afresh for each item, since items may differ in precision and in
        // how their rows lie; dtype settles only the destination side.
        const ErrorCode s = with_state_layout(item, work, [&](auto* src, auto rows) -> ErrorCode {
            if (dtype == dtype_complex64) {
                return launch_stack(static_cast<kd::complex64*>(out.primary.data), src, rows, first_row, item);
            }
            return launch_stack(static_cast<kd::complex128*>(out.primary.data), src, rows, first_row, item);
        });
        // The first failure ends the loop, with the rows of earlier items already launched into
        // out.
        if (s != code::ok) return s;
        // Advancing by the item's rows keeps the bands adjacent: items of 2, 1 and 3 rows start at
        // rows 0, 2 and 3.
        first_row += item.rows();
    }
    return code::ok;
}

ErrorCode add_qubits(const DeviceArray& state, const DeviceArray& work, int a, int e, DeviceArray& out) {
    const ArrayView& v = state.primary;
    const int wide = state.qubits() + a;
    // Each added qubit doubles the row length: 3 qubits plus 2 turn 8 columns into 32.
    const uint64_t cols = uint64_t(1) << wide;
    out.kind = state.kind;
    out.default_order = state.default_order;
    if (ErrorCode s = allocate_view(out.primary, v.rows, cols, v.element_size, v.dtype)) return s;
    // The launch covers the destination's amplitudes, not the source's, because the new zeros have
    // to be written too.
    const int64_t count = out.primary.count;
    const uint64_t inserted = ((uint64_t(1) << a) - 1) << e;
    const uint64_t low = (uint64_t(1) << e) - 1;
    return with_state_layout(state, work, [&](auto* src, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(src)>;
        // The shift and mask describe the widened row, as threads are numbered over the
        // destination; the source row start comes from the accessor.
        const add_qubits_kernel<Amp, decltype(rows)> kernel{static_cast<Amp*>(out.primary.data), src, rows, count,
                                                            cols - 1, wide, a, inserted, low, int64_t(cols)};
        return launch_sequence(over_items(kernel, count));
    });
}
