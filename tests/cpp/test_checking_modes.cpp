// The cpu backend's checking modes catch what a GPU would show: stray host access to device memory, a
// kernel running past its allocation, and kernels whose threads depend on each other's order.
// Each test needs its mode's build (C_CUDA_DEVICE_GUARD, C_CUDA_REVERSE_ORDER) and skips otherwise.
#include <gtest/gtest.h>

#include <vector>

#include "device/launch.hpp"
#include "platform/cpu/device_guard.hpp"
#include "platform/runtime.hpp"

namespace {

struct fill_kernel {
    double* out;
    int64_t count;
    DEVICE void operator()(int64_t g) const {
        if (g < count) out[g] = double(g);
    }
};

// Thread t reads its neighbour's slot with no barrier in between: the value seen depends on whether the
// neighbour has already run.
struct unsynchronised_neighbour_kernel {
    double* out;
    static size_t shared_bytes(unsigned threads) { return threads * sizeof(double); }
    DEVICE void operator()(kd::Block& b) const {
        double* slot = b.shared<double>();
        b.each([&](int t) { slot[t] = 0; });
        b.sync();
        b.each([&](int t) {
            slot[t] = 1;
            out[t] = slot[(t + 1) % b.size()];
        });
    }
};

void* device_alloc(size_t bytes) {
    void* p = nullptr;
    EXPECT_EQ(rt::malloc_device(&p, bytes), 0);
    return p;
}

TEST(DeviceGuardDeathTest, HostAccessToDeviceMemoryNamesTheAllocationAndOffset) {
    if (!rt::cpu::guard::enabled) GTEST_SKIP() << "needs the device guard build (C_CUDA_DEVICE_GUARD=ON)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the launch workers are threads
    auto* p = static_cast<volatile char*>(device_alloc(100));
    EXPECT_DEATH((void)p[40], "host access .*device allocation #[0-9]+ \\(100 bytes\\) at offset 40");
    EXPECT_DEATH(p[3] = 1, "host access .*device allocation #[0-9]+ \\(100 bytes\\) at offset 3");
    rt::free_device(const_cast<char*>(p));
}

TEST(DeviceGuardDeathTest, KernelRunningPastItsAllocationFaultsAtTheGuardPage) {
    if (!rt::cpu::guard::enabled) GTEST_SKIP() << "needs the device guard build (C_CUDA_DEVICE_GUARD=ON)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the launch workers are threads
    auto* p = static_cast<double*>(device_alloc(4096));
    EXPECT_EQ(launch_sequence(over_items(fill_kernel{p, 512}, 512)), 0);  // exactly the allocation: fine
    EXPECT_DEATH(launch_sequence(over_items(fill_kernel{p, 513}, 513)), "past the end of device allocation #[0-9]+ \\(4096 bytes\\) at offset 4096");
    rt::free_device(p);
}

TEST(DeviceGuard, CopiesAndLaunchesStillReachDeviceMemory) {
    const int64_t count = 100000;  // a parallel launch
    auto* p = static_cast<double*>(device_alloc(count * sizeof(double)));
    ASSERT_EQ(launch_sequence(over_items(fill_kernel{p, count}, count)), 0);
    std::vector<double> host(count, -1);
    ASSERT_EQ(rt::copy(host.data(), p, count * sizeof(double), rt::CopyKind::device_to_host), 0);
    for (int64_t i = 0; i < count; ++i) ASSERT_EQ(host[i], double(i));
    ASSERT_EQ(rt::memset_device(p, 0, 16), 0);
    ASSERT_EQ(rt::copy(host.data(), p, 16, rt::CopyKind::device_to_host), 0);
    EXPECT_EQ(host[0], 0.0);
    if (rt::cpu::guard::enabled) {
        // A range that runs past the allocation, or a host pointer given as device memory, is refused.
        EXPECT_EQ(rt::copy(host.data(), p, (count + 1) * sizeof(double), rt::CopyKind::device_to_host),
                  rt::error_invalid_value);
        EXPECT_EQ(rt::copy(host.data() + 1, host.data(), 8, rt::CopyKind::host_to_device), rt::error_invalid_value);
        EXPECT_EQ(rt::get_last_error(), rt::error_invalid_value);
    }
    rt::free_device(p);
}

TEST(ReverseOrder, ExposesAThreadReadingAnotherThreadsSlotWithoutABarrier) {
    const unsigned threads = 8;
    std::vector<double> out(threads, -1);
    ASSERT_EQ(launch_sequence(over_blocks(unsynchronised_neighbour_kernel{out.data()}, 1, threads)), 0);
    // In order, thread t's neighbour t + 1 has not run yet (only the last thread sees slot 0 written);
    // last to first, every neighbour but thread 0 already has.
    for (unsigned t = 0; t < threads; ++t) {
        const bool neighbour_ran = rt::cpu::reverse_order ? t + 1 < threads : t + 1 == threads;
        EXPECT_EQ(out[t], neighbour_ran ? 1.0 : 0.0) << "thread " << t;
    }
}

}  // namespace
