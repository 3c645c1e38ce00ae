// Launching engine kernels: the launch shapes, the one launch sequence, and the one place that picks a
// state's kernel instantiation (element type and row layout).
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "device/device_array.hpp"
#include "device/transfer.hpp"
#include "device/work_buffer.hpp"
#include "platform/kernel.hpp"

inline constexpr unsigned threads_per_block = 256;

inline int64_t blocks_for(int64_t items, int64_t threads = threads_per_block) {
    return items <= 0 ? 0 : (items - 1) / threads + 1;
}

inline rt::Dim3 dim3_of(LaunchGrid g) { return {g.x, g.y, g.z}; }

// The dynamic shared memory a block kernel declares for a block of `threads` threads
// (`static size_t shared_bytes(unsigned threads)`, next to the code that carves it); 0 when it has none.
template <class K>
size_t shared_bytes_of(unsigned threads) {
    if constexpr (requires { K::shared_bytes(threads); }) {
        return K::shared_bytes(threads);
    } else {
        return 0;
    }
}

// Every block kernel the engine launches, entered when its launch is compiled, with the largest block it
// may have and its shared memory rule: a test checks every shape against the device's limits, whichever
// shapes a backend's tests happen to run.
struct BlockKernelShape {
    const char* name;
    unsigned max_threads;
    size_t (*shared_bytes)(unsigned threads);
};
const std::vector<BlockKernelShape>& block_kernel_shapes();
bool enter_block_kernel(const BlockKernelShape& shape);
template <class K>
const char* kernel_name() {
    return __PRETTY_FUNCTION__;
}
template <class K>
inline const bool block_kernel_entered = enter_block_kernel({kernel_name<K>(), rt::max_threads_of<K>(), &shared_bytes_of<K>});

// Launch shapes: one thread per item (in blocks of `threads`), or `count` cooperative blocks.
struct Items {
    int64_t count;
    unsigned threads = threads_per_block;
};
struct Blocks {
    int64_t count;
    unsigned threads;
};

// One launch of a sequence: a kernel, its shape, and the grid formed for it.
template <class K, class Shape>
struct Launch {
    K kernel;
    Shape shape;
    LaunchGrid grid{};

    bool form() {
        grid = launch_grid(std::is_same_v<Shape, Items> ? blocks_for(shape.count, shape.threads) : shape.count);
        return grid.x != 0;
    }
    void enqueue() const {
        if constexpr (std::is_same_v<Shape, Items>) {
            rt::enqueue_elementwise(kernel, dim3_of(grid), shape.threads);
        } else {
            (void)block_kernel_entered<K>;
            rt::enqueue_block(kernel, dim3_of(grid), shape.count, shape.threads, shared_bytes_of<K>(shape.threads));
        }
    }
};

template <class K>
Launch<K, Items> over_items(const K& kernel, int64_t count, unsigned threads = threads_per_block) {
    return {kernel, {count, threads}};
}
template <class K>
Launch<K, Blocks> over_blocks(const K& kernel, int64_t count, unsigned threads) {
    return {kernel, {count, threads}};
}

// One of two launches, the one picked when the launch is made: a kernel with a device form for some of its
// arguments (chosen by the operation that launches it) takes a place in a sequence as either form.
template <class A, class B>
struct EitherLaunch {
    A first;
    B second;
    bool use_first;

    bool form() { return use_first ? first.form() : second.form(); }
    void enqueue() const { use_first ? first.enqueue() : second.enqueue(); }
};
template <class A, class B>
EitherLaunch<A, B> either(bool use_first, const A& first, const B& second) {
    return {first, second, use_first};
}

// The one way kernels are launched: every grid of the sequence is formed first, so a grid that cannot be
// formed leaves the state untouched; then the launches are queued in order and waited for, and the first
// error of any of them is the result.
template <class... L>
ErrorCode launch_sequence(L... launches) {
    if (!(launches.form() && ...)) return code::grid_impossible;
    (launches.enqueue(), ...);
    return finish_launch();
}

// `times` launches, launch k being make(k) (an over_items or over_blocks of a kernel); every grid is
// formed before the first launch is queued.
template <class Make>
ErrorCode launch_repeated(int64_t times, Make&& make) {
    if (times == 1) return launch_sequence(make(0));
    for (int64_t k = 0; k < times; ++k) {
        if (!make(k).form()) return code::grid_impossible;
    }
    for (int64_t k = 0; k < times; ++k) {
        auto launch = make(k);
        launch.form();
        launch.enqueue();
    }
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
        const kd::TableRows rows{WorkBuffer(work).row_table(), int64_t(state.primary.cols)};
        if (single) return f(static_cast<kd::complex64*>(state.primary.data), rows);
        return f(static_cast<kd::complex128*>(state.primary.data), rows);
    }
    const kd::RegularRows rows{state.primary.row_stride};
    if (single) return f(reinterpret_cast<kd::complex64*>(state.primary.origin()), rows);
    return f(reinterpret_cast<kd::complex128*>(state.primary.origin()), rows);
}
