// Launch grid rule, completion status, row-table staging and the host-device copy operations.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "core/error_code.hpp"
#include "platform/runtime.hpp"

// Grid extents; (0, 0, 0) marks a grid that cannot be formed.
struct LaunchGrid {
    uint32_t x = 0, y = 0, z = 0;
};

LaunchGrid launch_grid(int64_t blocks);

// Reads and clears the last error, then waits for the device; the first nonzero status wins.
ErrorCode finish_launch();

// The status of a runtime call whose failure its caller answers. The runtime also keeps a failed call's
// error as the last error: it is read off here, so that the next launch check does not report it again.
ErrorCode answered(int status);

// Copies rows uint32 entries of a host row table into the work buffer's secondary view.
ErrorCode stage_row_table(const DeviceArray& work, const uint32_t* table, int64_t rows);

// The copies between host and device memory: bytes in one run, or `rows` rows of `width` bytes whose
// starts lie a pitch apart on each side (the bytes between rows untouched).
ErrorCode to_device(void* device, const void* host, uint64_t bytes);
ErrorCode to_host(void* host, const void* device, uint64_t bytes);
ErrorCode to_device_rows(void* device, uint64_t device_pitch, const void* host, uint64_t host_pitch, uint64_t width,
                         uint64_t rows);
ErrorCode to_host_rows(void* host, uint64_t host_pitch, const void* device, uint64_t device_pitch, uint64_t width,
                       uint64_t rows);

// The one way the engine issues a pitched copy: one whose pitch the device refuses (beyond
// rt::max_copy_pitch) goes as one plain copy per row, which has no such limit, and a single row as one
// plain copy. Zero rows or width copy nothing; a width beyond either pitch is rt::error_invalid_value.
ErrorCode copy_rows(void* dst, uint64_t dst_pitch, const void* src, uint64_t src_pitch, uint64_t width_bytes,
                    uint64_t rows, rt::CopyKind kind);
