// The launch grid rule, the list of block kernel shapes, finish_launch, staging of row tables and the copies.
#include "device/transfer.hpp"

#include "device/launch.hpp"
#include "device/work_buffer.hpp"
#include "platform/runtime.hpp"

// Shapes kernel launches and carries bytes between host and device, turning runtime statuses into
// error codes. The host and device copies end in rt::copy or, for rows, in copy_rows, and their
// statuses pass through answered, so a copy that failed is not reported again by finish_launch.
// launch_grid keeps x within the runtime's limit and may round up, so a grid can hold more blocks
// than were asked for.
LaunchGrid launch_grid(int64_t blocks) {
    const int64_t max_x = rt::grid_x_limit();
    if (blocks <= max_x) return {uint32_t(blocks < 0 ? 0 : blocks), 1, 1};
    // With a limit of 10, 24 blocks give b = 3 and c = 4; 4 divides 24, so the grid is exactly 6
    // by 4. For 25 blocks it does not, and the fallback gives 9 by 3, two blocks too many.
    const int64_t b = (blocks + max_x - 1) / max_x;
    int64_t c = 1;
    while (c < b) c <<= 1;
    if (c <= 32768 && blocks % c == 0) return {uint32_t(blocks / c), uint32_t(c), 1};
    if (blocks > max_x * 65535) return {0, 0, 0};
    return {uint32_t((blocks + b - 1) / b), uint32_t(b), 1};
}

namespace {
std::vector<BlockKernelShape>& shapes() {
    // Built on first use, so kernels can be entered from static initialisers of other source files
    // in whatever order those run.
    static std::vector<BlockKernelShape> entered;
    return entered;
}
}  // namespace

const std::vector<BlockKernelShape>& block_kernel_shapes() { return shapes(); }

bool enter_block_kernel(const BlockKernelShape& shape) {
    shapes().push_back(shape);
    return true;
}

ErrorCode finish_launch() {
    // Both calls run before a status is chosen, so the device is waited for even after a failed
    // launch.
    const int last = rt::get_last_error();
    const int sync = rt::synchronize();
    return last != 0 ? last : sync;
}

ErrorCode answered(int status) {
    // Success clears nothing: an earlier launch error stays pending for finish_launch.
    if (status != rt::success) rt::get_last_error();
    return status;
}

ErrorCode stage_row_table(const DeviceArray& work, const uint32_t* table, int64_t rows) {
    return to_device(WorkBuffer(work).row_table(), table, uint64_t(rows) * 4);
}

ErrorCode copy_rows(void* dst, uint64_t dst_pitch, const void* src, uint64_t src_pitch, uint64_t width_bytes,
                    uint64_t rows, rt::CopyKind kind) {
    if (rows == 0 || width_bytes == 0) return code::ok;
    // A wider row would run into the next one. The check comes before the single-row shortcut, so
    // it binds there too.
    if (width_bytes > dst_pitch || width_bytes > src_pitch) return rt::error_invalid_value;
    if (rows == 1) return answered(rt::copy(dst, src, width_bytes, kind));  // spread over the cpu backend's threads
    if (dst_pitch <= rt::max_copy_pitch && src_pitch <= rt::max_copy_pitch) {
        return answered(rt::copy_2d(dst, dst_pitch, src, src_pitch, width_bytes, rows, kind));
    }
    // Such rows are at least 2 GiB apart, so there are few of them.
    for (uint64_t r = 0; r < rows; ++r) {
        // The first failure ends the loop, with the rows before it already copied.
        if (ErrorCode s = answered(rt::copy(static_cast<char*>(dst) + r * dst_pitch,
                                            static_cast<const char*>(src) + r * src_pitch, width_bytes, kind))) {
            return s;
        }
    }
    return code::ok;
}

ErrorCode to_device(void* device, const void* host, uint64_t bytes) {
    return answered(rt::copy(device, host, bytes, rt::CopyKind::host_to_device));
}

ErrorCode to_host(void* host, const void* device, uint64_t bytes) {
    return answered(rt::copy(host, device, bytes, rt::CopyKind::device_to_host));
}

ErrorCode to_device_rows(void* device, uint64_t device_pitch, const void* host, uint64_t host_pitch, uint64_t width,
                         uint64_t rows) {
    return copy_rows(device, device_pitch, host, host_pitch, width, rows, rt::CopyKind::host_to_device);
}

ErrorCode to_host_rows(void* host, uint64_t host_pitch, const void* device, uint64_t device_pitch, uint64_t width,
                       uint64_t rows) {
    return copy_rows(host, host_pitch, device, device_pitch, width, rows, rt::CopyKind::device_to_host);
}
