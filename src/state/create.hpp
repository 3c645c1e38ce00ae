// Creation of states in |0...0> and import of host arrays into new states, with precision conversion.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"

// Allocates the primary view of `state` (rows x 2^n, compact) and sets every row to |0...0>.
ErrorCode create_zero_state(DeviceArray& state, int n, int64_t rows, int32_t dtype);

// Allocates the primary view of `state` (rows x 2^n, compact) without filling it.
ErrorCode allocate_state(DeviceArray& state, int n, int64_t rows, int32_t dtype);

// Fills the whole buffer of `state` from its rows in host memory, in host_dtype, whose starts lie
// host_row_stride elements apart (columns contiguous); converts through the work buffer (or inside the
// state) when precisions differ.
ErrorCode import_state(DeviceArray& state, const DeviceArray& work, const void* host, int64_t host_row_stride,
                       int32_t host_dtype);

// As above from a dense host block: rows back to back.
inline ErrorCode import_state_contiguous(DeviceArray& state, const DeviceArray& work, const void* host,
                                         int32_t host_dtype) {
    return import_state(state, work, host, int64_t(state.primary.cols), host_dtype);
}
