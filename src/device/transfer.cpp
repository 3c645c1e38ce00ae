// The launch grid rule, finish_launch, staging of row tables and the copy operations.
#include "device/transfer.hpp"

#include "platform/runtime.hpp"

LaunchGrid launch_grid(int64_t blocks) {
    constexpr int64_t max_x = 2147483647;
    if (blocks <= max_x) return {uint32_t(blocks < 0 ? 0 : blocks), 1, 1};
    const int64_t b = (blocks + max_x - 1) / max_x;
    int64_t c = 1;
    while (c < b) c <<= 1;
    if (c <= 32768 && blocks % c == 0) return {uint32_t(blocks / c), uint32_t(c), 1};
    if (blocks > max_x * 65535) return {0, 0, 0};
    return {uint32_t((blocks + b - 1) / b), uint32_t(b), 1};
}

ErrorCode finish_launch() {
    const int last = rt::get_last_error();
    const int sync = rt::synchronize();
    return last != 0 ? last : sync;
}

ErrorCode stage_row_table(const DeviceArray& work, const uint32_t* table, int64_t rows) {
    return rt::copy(work.secondary.data, table, uint64_t(rows) * 4, rt::CopyKind::host_to_device);
}

ErrorCode copy_rows(void* dst, uint64_t dst_pitch, const void* src, uint64_t src_pitch, uint64_t width_bytes,
                    uint64_t rows, rt::CopyKind kind) {
    if (rows == 0 || width_bytes == 0) return code::ok;
    if (width_bytes > dst_pitch || width_bytes > src_pitch) return rt::error_invalid_value;
    if (dst_pitch <= rt::max_copy_pitch && src_pitch <= rt::max_copy_pitch) {
        return rt::copy_2d(dst, dst_pitch, src, src_pitch, width_bytes, rows, kind);
    }
    // Such rows are at least 2 GiB apart, so there are few of them.
    for (uint64_t r = 0; r < rows; ++r) {
        if (ErrorCode s = rt::copy(static_cast<char*>(dst) + r * dst_pitch,
                                   static_cast<const char*>(src) + r * src_pitch, width_bytes, kind)) {
            return s;
        }
    }
    return code::ok;
}

ErrorCode upload(void* device, const void* host, uint64_t count, uint64_t size) {
    return rt::copy(device, host, count * size, rt::CopyKind::host_to_device);
}

ErrorCode download_from_view_at(void* host, const ArrayView& view, uint64_t first, uint64_t count, uint64_t size) {
    return rt::copy(host, static_cast<const char*>(view.data) + first * size, count * size,
                    rt::CopyKind::device_to_host);
}

ErrorCode download_at(const void* device, void* host, uint64_t first, uint64_t count, uint64_t size) {
    return rt::copy(static_cast<char*>(host) + first * size, device, count * size, rt::CopyKind::device_to_host);
}

ErrorCode download_columns_2d(const void* device, void* host, uint64_t rows, uint64_t host_row_length,
                              uint64_t first_column, uint64_t width, uint64_t size) {
    return copy_rows(static_cast<char*>(host) + first_column * size, host_row_length * size, device, width * size,
                     width * size, rows, rt::CopyKind::device_to_host);
}
