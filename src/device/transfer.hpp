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

// Copies rows uint32 entries of a host row table into the work buffer's secondary view.
ErrorCode stage_row_table(const DeviceArray& work, const uint32_t* table, int64_t rows);

// Copies rows rows of width_bytes each between row starts dst_pitch and src_pitch bytes apart, leaving
// the bytes between rows untouched. The only way the engine issues a pitched copy: one whose pitch the
// device refuses (beyond rt::max_copy_pitch) goes as one plain copy per row, which has no such limit.
// Zero rows or width copy nothing; a width beyond either pitch is rt::error_invalid_value.
ErrorCode copy_rows(void* dst, uint64_t dst_pitch, const void* src, uint64_t src_pitch, uint64_t width_bytes,
                    uint64_t rows, rt::CopyKind kind);

ErrorCode upload(void* device, const void* host, uint64_t count, uint64_t size);
ErrorCode download_from_view_at(void* host, const ArrayView& view, uint64_t first, uint64_t count, uint64_t size);
ErrorCode download_at(const void* device, void* host, uint64_t first, uint64_t count, uint64_t size);
// A rows x width block stored densely on the device into host columns [first, first + width) of a
// host matrix whose rows are host_row_length elements long.
ErrorCode download_columns_2d(const void* device, void* host, uint64_t rows, uint64_t host_row_length,
                              uint64_t first_column, uint64_t width, uint64_t size);
