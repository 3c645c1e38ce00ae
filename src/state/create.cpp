// State creation (fill_zero_state_kernel) and import with the precision-conversion kernels.
#include "state/create.hpp"

#include <algorithm>

#include "device/launch.hpp"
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

template <class Dst, class Src>
struct convert_precision_kernel {
    Dst* dst;
    const Src* src;
    int64_t count;
    DEVICE void operator()(int64_t t) const {
        if (t >= count) return;
        dst[t] = kd::narrow<Dst>(src[t].re, src[t].im);
    }
};

template <class Dst, class Src>
struct convert_precision_region_kernel {
    Dst* dst;
    const Src* src;
    int64_t rows;
    int64_t cols;
    int64_t first;   // first destination column
    int64_t width;
    int64_t pitch;   // source row pitch, in source elements
    DEVICE void operator()(int64_t t) const {
        if (t >= rows * width) return;
        const int64_t r = t / width;
        const int64_t k = t - r * width;
        const Src v = src[r * pitch + k];
        dst[r * cols + first + k] = kd::narrow<Dst>(v.re, v.im);
    }
};

using kd::complex128;
using kd::complex64;

template <class Dst, class Src>
ErrorCode enqueue_convert(Dst* dst, const Src* src, int64_t count) {
    const LaunchGrid grid = launch_grid(blocks_for(count));
    if (grid.x == 0) return code::grid_impossible;
    enqueue_items(convert_precision_kernel<Dst, Src>{dst, src, count}, grid);
    return code::ok;
}

template <class Dst, class Src>
ErrorCode enqueue_convert_region(Dst* dst, const Src* src, int64_t rows, int64_t cols, int64_t first, int64_t width,
                                 int64_t pitch) {
    const LaunchGrid grid = launch_grid(blocks_for(rows * width));
    if (grid.x == 0) return code::grid_impossible;
    enqueue_items(convert_precision_region_kernel<Dst, Src>{dst, src, rows, cols, first, width, pitch}, grid);
    return code::ok;
}

ErrorCode upload_bytes(void* dst, const void* src, uint64_t bytes) {
    return rt::copy(dst, src, bytes, rt::CopyKind::host_to_device);
}

ErrorCode upload_rows(void* dst, uint64_t dst_pitch, const void* src, uint64_t src_pitch, uint64_t width,
                      uint64_t rows) {
    return copy_rows(dst, dst_pitch, src, src_pitch, width, rows, rt::CopyKind::host_to_device);
}

// Widening passes of one block of elements [first, first + count), staged at `staging`.
ErrorCode widen_pass(complex128* state, const complex64* host, complex64* staging, int64_t first, int64_t count) {
    if (ErrorCode s = upload_bytes(staging, host + first, uint64_t(count) * 8)) return s;
    return enqueue_convert(state + first, staging, count);
}

ErrorCode widen_region_pass(complex128* state, const complex64* host, int64_t host_stride, int64_t rows, int64_t cols,
                            complex64* staging, int64_t staging_pitch, int64_t first, int64_t width) {
    if (ErrorCode s = upload_rows(staging, uint64_t(staging_pitch) * 8, host + first, uint64_t(host_stride) * 8,
                                  uint64_t(width) * 8, uint64_t(rows))) {
        return s;
    }
    return enqueue_convert_region(state, staging, rows, cols, first, width, staging_pitch);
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
    const rt::Dim3 grid{uint32_t(blocks), 1, 1};
    const int64_t step = blocks * threads;
    if (single) {
        rt::enqueue_elementwise(fill_zero_state_kernel<complex64>{static_cast<complex64*>(v.data), v.count, mask, step},
                                grid, threads);
    } else {
        rt::enqueue_elementwise(
            fill_zero_state_kernel<complex128>{static_cast<complex128*>(v.data), v.count, mask, step}, grid, threads);
    }
    return finish_launch();
}

ErrorCode import_state_contiguous(DeviceArray& state, const DeviceArray& work, const void* host, int32_t host_dtype) {
    const ArrayView& v = state.primary;
    const uint64_t total_bytes = uint64_t(v.count) * v.element_size;
    const uint64_t work_bytes = work.primary.buffer ? work.primary.buffer->bytes : 0;
    if (host_dtype == v.dtype) return upload_bytes(v.data, host, total_bytes);
    if (host_dtype == dtype_complex128 && v.dtype == dtype_complex64) {
        auto* dst = static_cast<complex64*>(v.data);
        const auto* src = static_cast<const complex128*>(host);
        const int64_t total = int64_t(total_bytes / 8);
        const int64_t fit = int64_t(work_bytes / 16);
        int64_t done = 0;
        while (done < total) {
            const int64_t rest = total - done;
            int64_t c = rest / 3;
            if (c > 0 && ((done + c) & 1)) --c;
            int64_t chunk;
            complex128* staging;
            if (c > fit) {
                // Stage inside the part of the state not yet written, on a 16-byte boundary.
                chunk = c;
                staging = reinterpret_cast<complex128*>(static_cast<char*>(v.data) + 8 * (done + c));
            } else {
                chunk = std::min(rest, fit);
                staging = static_cast<complex128*>(work.primary.data);
            }
            if (ErrorCode s = upload_bytes(staging, src + done, uint64_t(chunk) * 16)) return s;
            if (ErrorCode s = enqueue_convert(dst + done, staging, chunk)) return s;
            done += chunk;
        }
        return finish_launch();
    }
    if (host_dtype == dtype_complex64 && v.dtype == dtype_complex128) {
        auto* dst = static_cast<complex128*>(v.data);
        const auto* src = static_cast<const complex64*>(host);
        const int64_t total = int64_t(total_bytes / 16);
        const int64_t fit = int64_t(work_bytes / 8);
        auto* buffer = static_cast<complex64*>(work.primary.data);
        ErrorCode s = code::ok;
        if (fit >= total) {
            s = widen_pass(dst, src, buffer, 0, total);
        } else if (total <= 2 * fit) {
            s = widen_pass(dst, src, buffer, 0, total - fit);
            if (s == code::ok) s = widen_pass(dst, src, buffer, total - fit, fit);
        } else {
            const int64_t m = total - 2 * fit;
            s = widen_pass(dst, src, reinterpret_cast<complex64*>(dst + m), 0, m);
            if (s == code::ok) s = widen_pass(dst, src, buffer, m, fit);
            if (s == code::ok) s = widen_pass(dst, src, buffer, total - fit, fit);
        }
        if (s != code::ok) return s;
        return finish_launch();
    }
    return code::unsupported_conversion;
}

ErrorCode import_state_region(DeviceArray& state, const DeviceArray& work, const void* host, int64_t host_row_stride,
                              int32_t host_dtype) {
    const ArrayView& v = state.primary;
    const int64_t rows = v.rows;
    const int64_t cols = int64_t(v.cols);
    const uint64_t work_bytes = work.primary.buffer ? work.primary.buffer->bytes : 0;
    const uint64_t es = v.element_size;
    if (host_dtype == v.dtype) {
        return upload_rows(v.data, cols * es, host, uint64_t(host_row_stride) * es, cols * es, uint64_t(rows));
    }
    if (host_dtype == dtype_complex128 && v.dtype == dtype_complex64) {
        auto* dst = static_cast<complex64*>(v.data);
        const auto* src = static_cast<const complex128*>(host);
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
                staging = static_cast<complex128*>(work.primary.data);
                pitch = width;
            }
            if (ErrorCode s = upload_rows(staging, uint64_t(pitch) * 16, src + h, uint64_t(host_row_stride) * 16,
                                          uint64_t(width) * 16, uint64_t(rows))) {
                return s;
            }
            if (ErrorCode s = enqueue_convert_region(dst, staging, rows, cols, h, width, pitch)) return s;
            h += width;
        }
        return finish_launch();
    }
    if (host_dtype == dtype_complex64 && v.dtype == dtype_complex128) {
        auto* dst = static_cast<complex128*>(v.data);
        const auto* src = static_cast<const complex64*>(host);
        const int64_t fit = int64_t(work_bytes / (uint64_t(rows) * 8));
        auto* buffer = static_cast<complex64*>(work.primary.data);
        ErrorCode s = code::ok;
        auto via_buffer = [&](int64_t first, int64_t width) {
            return widen_region_pass(dst, src, host_row_stride, rows, cols, buffer, width, first, width);
        };
        if (cols <= fit) {
            s = via_buffer(0, cols);
        } else if (cols <= 2 * fit) {
            s = via_buffer(0, cols - fit);
            if (s == code::ok) s = via_buffer(cols - fit, fit);
        } else {
            const int64_t m = cols - 2 * fit;
            s = widen_region_pass(dst, src, host_row_stride, rows, cols, reinterpret_cast<complex64*>(dst + m),
                                  2 * cols, 0, m);
            if (s == code::ok) s = via_buffer(m, fit);
            if (s == code::ok) s = via_buffer(cols - fit, fit);
        }
        if (s != code::ok) return s;
        return finish_launch();
    }
    return code::unsupported_conversion;
}
