// Readback by layout, copy_rows_kernel, and the row-selection views of a batch.
#include "state/readback.hpp"

#include <unordered_set>

#include "device/launch.hpp"
#include "platform/runtime.hpp"

namespace {

// Moves a state's rows to the host or into a new compact state, and describes row subsets without
// moving amplitudes. read_state chooses its host copies by the row layout, while copy_state
// allocates first and then launches the kernel below over every amplitude. For a view, begin_view
// must run before a selector, because the selectors take the row count, offset and stride through
// set_regular, which multiplies by the column count begin_view stored. Regular selections need
// only an offset and a stride; irregular ones of three or more rows get a row table.
template <class Amp, class Rows>
struct copy_rows_kernel {
    Amp* dst;
    const Amp* src;
    Rows rows;          // source rows
    int64_t count;
    uint64_t mask;
    int shift;
    int64_t dst_stride;
    DEVICE void operator()(int64_t t) const {
        // A thread index at or past count writes nothing, so a launch may cover more threads than
        // there are amplitudes.
        if (t >= count) return;
        // The split works because cols is a power of two: with 8 columns (shift 3, mask 7), t = 21
        // is row 2, column 5.
        const int64_t r = t >> shift;
        const int64_t c = int64_t(uint64_t(t) & mask);
        dst[r * dst_stride + c] = src[rows.base(r) + c];
    }
};

}  // namespace

ErrorCode read_state(const DeviceArray& state, void* host) {
    const ArrayView& v = state.primary;
    const uint64_t es = v.element_size;
    const uint64_t row_bytes = v.cols * es;
    char* out = static_cast<char*>(host);
    // Table entries are physical row numbers counted from the start of the data, so neither offset
    // nor row_stride takes part. A failed copy returns at once, leaving the earlier rows already
    // written to host.
    if (state.row_table) {
        for (int64_t r = 0; r < v.rows; ++r) {
            const char* src = v.at(int64_t(state.row_table[r]) * int64_t(v.cols));
            if (ErrorCode s = to_host(out + r * row_bytes, src, row_bytes)) return s;
        }
        return code::ok;
    }
    // Rows that descend in memory are copied one by one: the pitched copy at the end takes an
    // unsigned pitch, and a negative stride would wrap to a huge one.
    if (v.row_stride < 0) {
        for (int64_t r = 0; r < v.rows; ++r) {
            const char* src = v.at(v.offset + r * v.row_stride);
            if (ErrorCode s = to_host(out + r * row_bytes, src, row_bytes)) return s;
        }
        return code::ok;
    }
    // Adjacent rows form one block. A single row qualifies whatever its stride, and an empty
    // selection, which has stride cols, ends here with zero bytes.
    if (v.row_stride == int64_t(v.cols) || v.rows == 1) {
        return to_host(out, v.origin(), uint64_t(v.rows) * row_bytes);
    }
    // What remains is rows with gaps between them; both pitches are in bytes, and the host side is
    // packed.
    return to_host_rows(out, row_bytes, v.origin(), uint64_t(v.row_stride) * es, row_bytes, uint64_t(v.rows));
}

ErrorCode copy_state(const DeviceArray& state, const DeviceArray& work, DeviceArray& out) {
    out.kind = state.kind;
    out.default_order = state.default_order;
    const ArrayView& v = state.primary;
    if (ErrorCode s = allocate_view(out.primary, v.rows, v.cols, v.element_size, v.dtype)) return s;
    const int n = state.qubits();
    return with_state_layout(state, work, [&](auto* src, auto rows) -> ErrorCode {
        using Amp = std::remove_const_t<std::remove_pointer_t<decltype(src)>>;
        // The destination stride is cols, so the copy is dense even when the source has gaps, a
        // negative stride or a row table.
        const copy_rows_kernel<Amp, decltype(rows)> kernel{static_cast<Amp*>(out.primary.data), src, rows, v.count,
                                                           v.cols - 1, n, int64_t(v.cols)};
        return launch_sequence(over_items(kernel, v.count));
    });
}

void begin_view(const DeviceArray& source, DeviceArray& view) {
    const ArrayView& s = source.primary;
    ArrayView& v = view.primary;
    v.buffer = s.buffer;
    v.data = s.data;
    v.cols = s.cols;
    v.element_size = s.element_size;
    v.dtype = s.dtype;
    // The view starts as an empty batch; the selector called next fills in its rows.
    v.rows = 0;
    v.count = 0;
    v.offset = 0;
    v.row_stride = int64_t(s.cols);
    view.kind = kind_batch;
    view.default_order = source.default_order;
}

namespace {
// Offset and stride count amplitudes, not bytes.
void set_regular(DeviceArray& view, int64_t rows, int64_t offset, int64_t stride) {
    view.primary.rows = rows;
    view.primary.count = rows * int64_t(view.primary.cols);
    view.primary.offset = offset;
    view.primary.row_stride = stride;
}
}  // namespace

void select_row(const DeviceArray& source, DeviceArray& view, int64_t u) {
    const int64_t cols = int64_t(source.primary.cols);
    set_regular(view, 1, source.physical_row(u) * cols, cols);
    view.kind = kind_vector;
}

void select_strided(const DeviceArray& source, DeviceArray& view, int64_t start, int64_t step, int64_t count) {
    const int64_t cols = int64_t(source.primary.cols);
    if (count == 0) {
        set_regular(view, 0, 0, cols);
        return;
    }
    // A slice of a strided source is strided again: with offset 16 and stride 8, start 1 and step
    // 2 give offset 24 and stride 16.
    if (!source.row_table) {
        // One row has no step: Python takes any, and a huge one times the row stride would overflow.
        set_regular(view, count, source.primary.offset + start * source.primary.row_stride,
                    count == 1 ? cols : step * source.primary.row_stride);
        return;
    }
    // One or two rows always fit an offset and a stride, so no table is needed. Physical rows 5
    // then 2 with 8 columns give offset 40 and stride -24.
    if (count <= 2) {
        const int64_t first = source.row_table[start];
        const int64_t stride = count == 1 ? cols : (int64_t(source.row_table[start + step]) - first) * cols;
        set_regular(view, count, first * cols, stride);
        return;
    }
    // The entries are copied as physical rows, so the view does not refer to the source's table,
    // and its offset stays 0.
    view.row_table.reset(new uint32_t[size_t(count)]);
    for (int64_t j = 0; j < count; ++j) view.row_table[j] = source.row_table[start + j * step];
    set_regular(view, count, 0, cols);
}

ErrorCode select_rows(const DeviceArray& source, DeviceArray& view, const int64_t* rows, int64_t count) {
    const int64_t cols = int64_t(source.primary.cols);
    if (count == 0) {
        set_regular(view, 0, 0, cols);
        return code::ok;
    }
    if (count == 1) {
        set_regular(view, 1, source.physical_row(rows[0]) * cols, cols);
        return code::ok;
    }
    if (count == 2) {
        // Equal rows would give stride 0, with two logical rows on the same memory.
        if (rows[0] == rows[1]) return code::repeated_entry;
        const int64_t first = source.physical_row(rows[0]);
        set_regular(view, 2, first * cols, (source.physical_row(rows[1]) - first) * cols);
        return code::ok;
    }
    // Repeats are looked for before the table is built, so a rejected selection leaves the view as
    // it was.
    std::unordered_set<int64_t> seen;
    seen.reserve(size_t(count));
    for (int64_t j = 0; j < count; ++j) {
        if (!seen.insert(rows[j]).second) return code::repeated_entry;
    }
    view.row_table.reset(new uint32_t[size_t(count)]);
    for (int64_t j = 0; j < count; ++j) view.row_table[j] = uint32_t(source.physical_row(rows[j]));
    set_regular(view, count, 0, cols);
    return code::ok;
}
