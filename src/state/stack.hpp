// Stacking states into one new batch in a chosen precision, and widening states by new qubits in |0>.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"

// Makes `out` a compact batch of the items' rows in list order, in element type `dtype`. The items are
// states of equal cols and bit order with at least one row; `total_rows` is the sum of their rows and
// `work` a buffer that fits (n, total_rows, dtype). An irregular item is read through its row table.
ErrorCode stack_states(const DeviceArray* const* items, int64_t item_count, int64_t total_rows, int32_t dtype,
                       const DeviceArray& work, DeviceArray& out);

// Makes `out` a compact copy of `state` with a new qubits in |0> inserted at amplitude bit e (0 <= e <= n),
// keeping the state's kind, bit order, rows and element type.
ErrorCode add_qubits(const DeviceArray& state, const DeviceArray& work, int a, int e, DeviceArray& out);
