// Creation of states in |0...0> and import of host arrays into new states, with precision conversion.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"

// Allocates the primary view of `state` (rows x 2^n, compact) and sets every row to |0...0>.
ErrorCode create_zero_state(DeviceArray& state, int n, int64_t rows, int32_t dtype);

// Allocates the primary view of `state` (rows x 2^n, compact) without filling it.
ErrorCode allocate_state(DeviceArray& state, int n, int64_t rows, int32_t dtype);

// Fills the whole buffer of `state` from a dense host block of the same number of amplitudes in
// host_dtype, converting through the work buffer (or inside the state) when precisions differ.
ErrorCode import_state_contiguous(DeviceArray& state, const DeviceArray& work, const void* host, int32_t host_dtype);

// As above for rows host rows whose starts lie host_row_stride elements apart (columns contiguous).
ErrorCode import_state_region(DeviceArray& state, const DeviceArray& work, const void* host, int64_t host_row_stride,
                              int32_t host_dtype);
