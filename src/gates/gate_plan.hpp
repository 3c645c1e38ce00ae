// Shared shape of the gate operations: the selection mode and the launch plan (engine side only).
#pragma once
#include <cstdint>
#include <type_traits>

#include "device/launch.hpp"
#include "gates/gate_types.hpp"
#include "core/error_code.hpp"

// How the targets of a call meet its values, from the target count t (-1: one index) and the value
// count p (-1: one value for every target).
enum class Selection { nothing, one, shared, each, mismatch };

inline Selection selection_mode(int64_t t, int64_t p) {
    if (p == -1) {
        if (t == -1) return Selection::one;
        return t == 0 ? Selection::nothing : Selection::shared;
    }
    if (t == p) return t == 0 ? Selection::nothing : Selection::each;
    return Selection::mismatch;
}

// Index of the value that launch k uses.
inline int64_t value_index(int64_t p, int64_t k) { return p < 0 ? 0 : k; }

// Builds K<Amp, Rows>{amp, rows, fields...} for the instantiation with_state_layout picked.
template <template <class, class> class K, class Amp, class Rows, class... Fields>
K<Amp, Rows> kernel_for(Amp* amp, Rows rows, Fields... fields) {
    return K<Amp, Rows>{amp, rows, fields...};
}

// Stages the row table, forms one grid for `items` threads, and queues make(amp, rows, k) for every
// k < launches, in order, without waiting in between; then the completion status. A refused launch
// configuration is recorded by the runtime and reported by finish_launch; the remaining launches run.
template <class Make>
ErrorCode launch_each(const DeviceArray& state, const DeviceArray& work, int64_t items, int64_t launches,
                      Make&& make) {
    return with_state_layout(state, work, [&](auto* amp, auto rows) -> ErrorCode {
        const LaunchGrid grid = launch_grid(blocks_for(items));
        if (grid.x == 0) return code::grid_impossible;
        for (int64_t k = 0; k < launches; ++k) enqueue_items(make(amp, rows, k), grid);
        return finish_launch();
    });
}
