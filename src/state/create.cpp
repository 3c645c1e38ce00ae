// State creation (fill_zero_state_kernel) and import of host rows with convert_precision_kernel.
#include "state/create.hpp"

#include <algorithm>

#include "device/launch.hpp"
#include "device/work_buffer.hpp"
#include "platform/runtime.hpp"

namespace {

template <class Amp>
struct fill_zero_state_kernel {
    Amp* out;
    int64_t count;
    uint64_t mask;
    int64_t step;  // threads in the whole grid
    DEVICE void operator()(int64_t g) const {
        for (int64_t i = g; i < count; i += step) {
            out[i] = (uint64_t(i) & mask) == 0 ? Amp{1, 0} : Amp{0, 0};
        }
    }
};

// Converts columns [first, first + width) of `rows` destination rows of `cols` elements from a staged
// block whose rows lie `pitch` source elements apart.
template <class Dst, class Src>
struct convert_precision_kernel {
    Dst* dst;
    const Src* src;
    int64_t rows;
    int64_t cols;
    int64_t first;   // first destination column
    int64_t width;
    int64_t pitch;   // source row pitch, in source elements
    DEVICE void operator()(int64_t t) const {
        if (t >= rows * width) return;
        const int64_t r = rows == 1 ? 0 : t / width;  // a dense import is one row: no division
        const int64_t k = t - r * width;
        const Src v = src[r * pitch + k];
        dst[r * cols + first + k] = kd::narrow<Dst>(v.re, v.im);
    }
};

using kd::complex128;
using kd::complex64;

template <class Dst, class Src>
ErrorCode convert(Dst* dst, const Src* src, int64_t rows, int64_t cols, int64_t first, int64_t width, int64_t pitch) {
    const convert_precision_kernel<Dst, Src> kernel{dst, src, rows, cols, first, width, pitch};
    return launch_sequence(over_items(kernel, rows * width));
}

// Host rows of `cols` elements whose starts lie `stride` elements apart, bound for a compact state. The
// host array is aligned to its parts only (4 or 8 bytes): it is addressed in bytes and copied, never
// read as amplitudes in place.
struct HostRows {
    const void* data;
    int64_t rows, cols, stride;
};

// Widening pass of columns [first, first + width) of every row, staged at `staging` with rows `pitch`
// elements apart.
ErrorCode widen_pass(complex128* state, const HostRows& host, complex64* staging, int64_t pitch, int64_t first,
                     int64_t width) {
    const char* src = static_cast<const char*>(host.data) + first * 8;
    if (ErrorCode s = to_device_rows(staging, uint64_t(pitch) * 8, src, uint64_t(host.stride) * 8,
                                  uint64_t(width) * 8, uint64_t(host.rows))) {
        return s;
    }
    return convert(state, staging, host.rows, host.cols, first, width, pitch);
}

// complex128 host rows into a complex64 state: column bands staged in the work buffer or, while a third of
// what is left is more than the buffer takes, inside the part of each state row not yet written (on a
// 16-byte boundary).
ErrorCode import_narrowing(complex64* dst, const HostRows& host, const DeviceArray& work, uint64_t work_bytes) {
    const auto* src = static_cast<const char*>(host.data);
    const int64_t rows = host.rows, cols = host.cols;
    const int64_t fit = int64_t(work_bytes / (uint64_t(rows) * 16));
    int64_t h = 0;
    while (h < cols) {
        int64_t c = (cols - h) / 3;
        if (c > 0 && ((h + c) & 1)) --c;
        int64_t width, pitch;
        complex128* staging;
        if (c > fit) {
            width = c;
            staging = reinterpret_cast<complex128*>(dst + h + c);
            pitch = cols / 2;  // one state row, in complex128 values
        } else {
            width = std::min(cols - h, fit);
            staging = WorkBuffer(work).at<complex128>(0);
            pitch = width;
        }
        if (ErrorCode s = to_device_rows(staging, uint64_t(pitch) * 16, src + h * 16, uint64_t(host.stride) * 16,
                                      uint64_t(width) * 16, uint64_t(rows))) {
            return s;
        }
        if (ErrorCode s = convert(dst, staging, rows, cols, h, width, pitch)) return s;
        h += width;
    }
    return code::ok;
}

// complex64 host rows into a complex128 state: at most three column bands, the last two through the work
// buffer; a first band that these leave is staged inside each state row, just past the columns it fills.
ErrorCode import_widening(complex128* dst, const HostRows& host, const DeviceArray& work, uint64_t work_bytes) {
    const int64_t cols = host.cols;
    const int64_t fit = int64_t(work_bytes / (uint64_t(host.rows) * 8));
    auto* buffer = WorkBuffer(work).at<complex64>(0);
    ErrorCode s = code::ok;
    auto via_buffer = [&](int64_t first, int64_t width) { return widen_pass(dst, host, buffer, width, first, width); };
    if (cols <= fit) {
        s = via_buffer(0, cols);
    } else if (cols <= 2 * fit) {
        s = via_buffer(0, cols - fit);
        if (s == code::ok) s = via_buffer(cols - fit, fit);
    } else {
        const int64_t m = cols - 2 * fit;
        s = widen_pass(dst, host, reinterpret_cast<complex64*>(dst + m), 2 * cols, 0, m);
        if (s == code::ok) s = via_buffer(m, fit);
        if (s == code::ok) s = via_buffer(cols - fit, fit);
    }
    return s;
}

}  // namespace

ErrorCode allocate_state(DeviceArray& state, int n, int64_t rows, int32_t dtype) {
    return allocate_view(state.primary, rows, uint64_t(1) << n, element_size_of(dtype), dtype);
}

ErrorCode create_zero_state(DeviceArray& state, int n, int64_t rows, int32_t dtype) {
    if (ErrorCode s = allocate_state(state, n, rows, dtype)) return s;
    const ArrayView& v = state.primary;
    const uint64_t mask = v.cols - 1;
    const bool single = dtype == dtype_complex64;
    // Single precision uses 1024-thread blocks, double precision 96-thread blocks, on a 1-D grid.
    const unsigned threads = single ? 1024 : 96;
    const int64_t blocks = std::min<int64_t>(blocks_for(v.count, threads), 2147483647);
    const int64_t step = blocks * threads;  // threads in the grid; each steps through the state by this
    if (single) {
        const fill_zero_state_kernel<complex64> kernel{static_cast<complex64*>(v.data), v.count, mask, step};
        return launch_sequence(over_items(kernel, step, threads));
    }
    const fill_zero_state_kernel<complex128> kernel{static_cast<complex128*>(v.data), v.count, mask, step};
    return launch_sequence(over_items(kernel, step, threads));
}

ErrorCode import_state(DeviceArray& state, const DeviceArray& work, const void* host, int64_t host_row_stride,
                       int32_t host_dtype) {
    const ArrayView& v = state.primary;
    // Rows back to back are imported as one row, so that conversions stage the state in the largest chunks.
    const bool dense = v.rows == 1 || host_row_stride == int64_t(v.cols);
    const int64_t cols = dense ? v.count : int64_t(v.cols);
    const HostRows source{host, dense ? 1 : v.rows, cols, dense ? cols : host_row_stride};
    const uint64_t work_bytes = WorkBuffer(work).bytes();
    const uint64_t es = v.element_size;
    if (host_dtype == v.dtype) {
        return to_device_rows(v.data, cols * es, host, uint64_t(source.stride) * es, cols * es, uint64_t(source.rows));
    }
    if (host_dtype == dtype_complex128 && v.dtype == dtype_complex64) {
        return import_narrowing(static_cast<complex64*>(v.data), source, work, work_bytes);
    }
    if (host_dtype == dtype_complex64 && v.dtype == dtype_complex128) {
        return import_widening(static_cast<complex128*>(v.data), source, work, work_bytes);
    }
    return code::unsupported_conversion;
}
