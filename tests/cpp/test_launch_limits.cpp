// Every block kernel the engine launches, at every block size it may have, against the device's limits:
// on the cuda backend a launch beyond 48 KiB of dynamic shared memory fails unless the kernel opted in,
// and the stand-in's tests run only the shapes they happen to reach.
#include <gtest/gtest.h>

#include "device/launch.hpp"

namespace {

TEST(LaunchLimits, NoBlockKernelNeedsMoreSharedMemoryThanADeviceGivesWithoutOptingIn) {
    const std::vector<BlockKernelShape>& shapes = block_kernel_shapes();
    ASSERT_FALSE(shapes.empty()) << "the engine's launches entered no block kernel (is the engine linked whole?)";
    for (const BlockKernelShape& k : shapes) {
        for (unsigned threads = 1; threads <= k.max_threads; ++threads) {
            ASSERT_LE(k.shared_bytes(threads), rt::max_shared_bytes)
                << k.name << " with " << threads << " threads";
        }
    }
}

}  // namespace
