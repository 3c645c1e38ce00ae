// The largest block a kernel may be launched with: 1024 threads unless the kernel struct declares
// `static constexpr unsigned max_block_threads = N;`. The cuda trampolines compile each kernel for
// that bound (so its registers fit the register file at that size), and the cpu launcher refuses a
// launch beyond it, as the device would.
#pragma once
#include "platform/runtime.hpp"

namespace rt {

template <class K>
constexpr unsigned max_threads_of() {
    if constexpr (requires { K::max_block_threads; }) {
        static_assert(K::max_block_threads >= 1 && K::max_block_threads <= max_block_threads);
        return K::max_block_threads;
    } else {
        return max_block_threads;
    }
}

}  // namespace rt
