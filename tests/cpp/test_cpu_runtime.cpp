// The cpu backend behaves like a device: launch checks, last-error semantics, out-of-memory answers.
#include <gtest/gtest.h>

#include <vector>

#include "device/device_array.hpp"
#include "device/launch.hpp"
#include "platform/cpu/testing.hpp"
#include "platform/runtime.hpp"

namespace {

struct write_index_kernel {
    int64_t* out;
    int64_t count;
    DEVICE void operator()(int64_t g) const {
        if (g < count) out[g] = g;
    }
};

// Marks its items by the path that reached them: 1 through the per-item call, 2 through run over a
// range that starts at a block (5 for one that does not).
struct marking_run_kernel {
    int32_t* mark;
    int64_t count;
    DEVICE void operator()(int64_t g) const {
        if (g < count) mark[g] += 1;
    }
    DEVICE void run(int64_t first, int64_t n) const {
        const int32_t m = first % threads_per_block == 0 ? 2 : 5;
        for (int64_t g = first; g < first + n && g < count; ++g) mark[g] += m;
    }
};

struct block_sum_kernel {
    const double* in;
    double* out;
    static size_t shared_bytes(unsigned threads) { return threads * sizeof(double); }
    DEVICE void operator()(kd::Block& b) const {
        double* slot = b.shared<double>();
        b.each([&](int t) { slot[t] = in[b.index() * b.size() + t]; });
        b.sync();
        for (int s = b.size() / 2; s > 0; s /= 2) {
            b.each([&](int t) {
                if (t < s) slot[t] += slot[t + s];
            });
            b.sync();
        }
        b.each([&](int t) {
            if (t == 0) out[b.index()] = slot[0];
        });
    }
};

TEST(CpuRuntime, ElementwiseLaunchCoversEveryThreadInParallel) {
    const int64_t count = 1 << 20;
    std::vector<int64_t> out(count, -1);
    ASSERT_EQ(launch_sequence(over_items(write_index_kernel{out.data(), count}, count)), 0);
    for (int64_t i = 0; i < count; ++i) ASSERT_EQ(out[i], i);
}

TEST(CpuRuntime, ElementwiseRunTakesEveryItemOnceFromBlockStarts) {
    // A launch on the calling thread and one spread over the pool, both with a partial last block;
    // in reverse order the per-item calls run instead, last to first (in the warp model, first to last).
    for (const int64_t count : {int64_t(1000), (int64_t(1) << 20) + 37}) {
        std::vector<int32_t> mark(count, 0);
        ASSERT_EQ(launch_sequence(over_items(marking_run_kernel{mark.data(), count}, count)), 0);
        const int32_t expected = rt::cpu::thread_paths ? 1 : 2;
        for (int64_t i = 0; i < count; ++i) ASSERT_EQ(mark[i], expected) << "item " << i << " of " << count;
    }
}

TEST(CpuRuntime, BlockKernelSharedMemoryAndBarriers) {
    const int blocks = 300, threads = 128;
    std::vector<double> in(blocks * threads), out(blocks);
    for (size_t i = 0; i < in.size(); ++i) in[i] = double(i % 7);
    ASSERT_EQ(launch_sequence(over_blocks(block_sum_kernel{in.data(), out.data()}, blocks, threads)), 0);
    for (int b = 0; b < blocks; ++b) {
        double want = 0;
        for (int t = 0; t < threads; ++t) want += in[b * threads + t];
        EXPECT_EQ(out[b], want);
    }
}

TEST(CpuRuntime, RefusedLaunchesRecordTheRuntimeError) {
    int64_t sink = 0;
    const write_index_kernel k{&sink, 0};
    struct Case {
        rt::Dim3 grid;
        unsigned block;
        size_t shared;
        int error;
    } cases[] = {
        {{1, 1, 1}, 0, 0, rt::error_invalid_configuration},
        {{1, 1, 1}, 1025, 0, rt::error_invalid_configuration},
        {{1, 65536, 1}, 32, 0, rt::error_invalid_configuration},
        {{0, 1, 1}, 32, 0, rt::error_invalid_configuration},
    };
    for (const Case& c : cases) {
        rt::enqueue_elementwise(k, c.grid, c.block);
        EXPECT_EQ(finish_launch(), c.error);
        EXPECT_EQ(rt::get_last_error(), 0) << "finish_launch clears the error";
    }
    double d = 0;
    rt::enqueue_block(block_sum_kernel{&d, &d}, {1, 1, 1}, 32, rt::max_shared_bytes + 8);
    EXPECT_EQ(finish_launch(), rt::error_invalid_value);
    EXPECT_EQ(finish_launch(), 0);
}

TEST(CpuRuntime, OutOfMemoryIsAnErrorNumberNotACrash) {
    ArrayView huge;
    EXPECT_EQ(allocate_view(huge, 1, uint64_t(1) << 40, 16, dtype_complex128), rt::error_memory_allocation);
    EXPECT_EQ(huge.data, nullptr);

    const uint64_t before = rt::cpu::testing::held_device_bytes();
    rt::cpu::testing::set_allocation_limit(before + 4096);
    ArrayView capped;
    EXPECT_EQ(allocate_view(capped, 1024, 0, 8, dtype_float64), rt::error_memory_allocation);
    rt::cpu::testing::set_allocation_limit(0);
    ArrayView fine;
    EXPECT_EQ(allocate_view(fine, 1024, 0, 8, dtype_float64), 0);
}

TEST(CpuRuntime, DeviceBytesAreReturnedWhenTheLastViewGoes) {
    const uint64_t before = rt::cpu::testing::held_device_bytes();
    {
        DeviceArray a;
        ASSERT_EQ(allocate_view(a.primary, 4, 8, 16, dtype_complex128), 0);
        ArrayView shared = a.primary;
        EXPECT_EQ(rt::cpu::testing::held_device_bytes(), before + 512);
    }
    EXPECT_EQ(rt::cpu::testing::held_device_bytes(), before);
}

}  // namespace
