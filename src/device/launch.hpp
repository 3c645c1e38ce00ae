// Launch helpers for engine kernels: the 256-thread element-wise rule, block launches, and the one place
// that picks a state's kernel instantiation (element type and row layout).
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "device/transfer.hpp"
#include "platform/kernel.hpp"

inline constexpr unsigned threads_per_block = 256;

inline int64_t blocks_for(int64_t items, int64_t threads = threads_per_block) {
    return items <= 0 ? 0 : (items - 1) / threads + 1;
}

inline rt::Dim3 dim3_of(LaunchGrid g) { return {g.x, g.y, g.z}; }

template <class K>
void enqueue_items(const K& kernel, LaunchGrid grid) {
    rt::enqueue_elementwise(kernel, dim3_of(grid), threads_per_block);
}

template <class K>
void enqueue_blocks(const K& kernel, LaunchGrid grid, unsigned threads, size_t shared_bytes) {
    rt::enqueue_block(kernel, dim3_of(grid), threads, shared_bytes);
}

// One thread per item in 256-thread blocks, then the completion status.
template <class K>
ErrorCode launch_items(const K& kernel, int64_t items) {
    const LaunchGrid grid = launch_grid(blocks_for(items));
    if (grid.x == 0) return code::grid_impossible;
    enqueue_items(kernel, grid);
    return finish_launch();
}

// `blocks` cooperative blocks of `threads` threads, then the completion status.
template <class K>
ErrorCode launch_blocks(const K& kernel, int64_t blocks, unsigned threads, size_t shared_bytes) {
    const LaunchGrid grid = launch_grid(blocks);
    if (grid.x == 0) return code::grid_impossible;
    enqueue_blocks(kernel, grid, threads, shared_bytes);
    return finish_launch();
}

// Calls f(amplitudes, rows) with the state's element type and row layout: a regular state passes its
// origin and row stride; an irregular one stages its row table into the work buffer first and passes
// the buffer base with the table. f returns an ErrorCode.
template <class F>
ErrorCode with_state_layout(const DeviceArray& state, const DeviceArray& work, F&& f) {
    const bool single = state.single_precision();
    if (state.row_table) {
        if (ErrorCode s = stage_row_table(work, state.row_table.get(), state.rows())) return s;
        const kd::TableRows rows{static_cast<const uint32_t*>(work.secondary.data), int64_t(state.primary.cols)};
        if (single) return f(static_cast<kd::complex64*>(state.primary.data), rows);
        return f(static_cast<kd::complex128*>(state.primary.data), rows);
    }
    const kd::RegularRows rows{state.primary.row_stride};
    if (single) return f(reinterpret_cast<kd::complex64*>(state.primary.origin()), rows);
    return f(reinterpret_cast<kd::complex128*>(state.primary.origin()), rows);
}
