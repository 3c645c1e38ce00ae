// Reading states back to the host, compact copies of states, and row-selection views.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"

// Copies the state's rows in logical order into host (rows x cols amplitudes, dense).
ErrorCode read_state(const DeviceArray& state, void* host);

// Makes `out` a compact state with the same kind, bit order and amplitudes as `state`.
ErrorCode copy_state(const DeviceArray& state, const DeviceArray& work, DeviceArray& out);

// Views: `view` shares the source's buffer, element type, columns and bit order.
void begin_view(const DeviceArray& source, DeviceArray& view);
// One logical row u of the source as a kind_vector view.
void select_row(const DeviceArray& source, DeviceArray& view, int64_t u);
// count rows start, start + step, ... of the source (a resolved slice; every row valid), kind_batch.
void select_strided(const DeviceArray& source, DeviceArray& view, int64_t start, int64_t step, int64_t count);
// Rows given as resolved logical indices, in order, kind_batch; code::repeated_entry when a row repeats.
ErrorCode select_rows(const DeviceArray& source, DeviceArray& view, const int64_t* rows, int64_t count);
