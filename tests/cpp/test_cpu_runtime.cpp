// The cpu backend behaves like a device: launch checks, last-error semantics, out-of-memory answers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/device_array.hpp"
#include "device/launch.hpp"
#include "device/work_buffer.hpp"
#include "platform/cpu/testing.hpp"
#include "platform/runtime.hpp"
#include "state/create.hpp"
#include "state/normalize.hpp"
#include "state/readback.hpp"

namespace {

// The bound check lets a launch cover whole blocks: items past `count` in the last block write
// nothing.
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
    // Marks are added, not stored, so an item covered twice by run shows 4 instead of 2.
    int32_t* mark;
    int64_t count;
    DEVICE void operator()(int64_t g) const {
        if (g < count) mark[g] += 1;
    }
    DEVICE void run(int64_t first, int64_t n) const {
        const int32_t m = first % threads_per_block == 0 ? 2 : 5;
        // The range may reach past `count`, so both ends are tested.
        for (int64_t g = first; g < first + n && g < count; ++g) mark[g] += m;
    }
};

// Sums a block's inputs by halving: in each round the lower s threads add the slot s above them.
// With 128 threads s goes 64, 32, ..., 1, seven rounds, and slot 0 ends with the total. The block
// size must be a power of two, or some slots would be left out.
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
            // The next round reads slots that other threads have just written, so each round needs
            // its own barrier. Within a round the slots read (s and up) are not the ones written
            // (below s).
            b.sync();
        }
        b.each([&](int t) {
            if (t == 0) out[b.index()] = slot[0];
        });
    }
};

// Counts the runs of each block index.
struct count_blocks_kernel {
    int32_t* runs;
    DEVICE void operator()(kd::Block& b) const {
        // The increment runs once for the block, not once per thread, so the count is the number
        // of runs.
        b.single([&] { ++runs[b.index()]; });
    }
};

TEST(CpuRuntime, SplitGridsRunEachBlockAndItemOnce) {
    // Beyond the grid x limit a grid is split into x * y blocks, more than the count when the count does
    // not divide: the last piece's extra blocks must not run (a lowered limit splits small launches).
    const struct {
        uint32_t limit;
        int64_t blocks;
    } cases[] = {{7, 9}, {7, 50}, {3, 1000}, {1000, 2002}};
    for (const auto& c : cases) {
        rt::cpu::testing::set_grid_x_limit(c.limit);
        const LaunchGrid g = launch_grid(c.blocks);
        ASSERT_GT(int64_t(g.x) * g.y, c.blocks) << "the case must split with extra blocks";
        // Sized for the full grid, not for c.blocks, so that an extra block that did run would be
        // counted in its own slot.
        std::vector<int32_t> runs(size_t(g.x) * g.y, 0);
        const ErrorCode blocks = launch_sequence(over_blocks(count_blocks_kernel{runs.data()}, c.blocks, 32));
        // Five items short of full blocks, so the last block is partial: 9 blocks of 256 give 2299
        // items.
        const int64_t items = c.blocks * threads_per_block - 5;
        std::vector<int32_t> mark(size_t(items), 0);
        const ErrorCode elementwise = launch_sequence(over_items(marking_run_kernel{mark.data(), items}, items));
        // Reset before the assertions, since a failing ASSERT returns at once and would leave the
        // lowered limit to later tests.
        rt::cpu::testing::set_grid_x_limit(0);
        ASSERT_EQ(blocks, 0);
        ASSERT_EQ(elementwise, 0);
        for (int64_t b = 0; b < int64_t(runs.size()); ++b) {
            ASSERT_EQ(runs[size_t(b)], b < c.blocks ? 1 : 0) << "block " << b << " of " << c.blocks << ", limit " << c.limit;
        }
        // Either path may reach an item, but 0 (missed), 5 (a range not starting at a block) or a
        // sum such as 3 fails.
        for (int64_t i = 0; i < items; ++i) ASSERT_TRUE(mark[size_t(i)] == 1 || mark[size_t(i)] == 2) << "item " << i;
    }
}

TEST(CpuRuntime, SplitGridsLeaveTheRowsOutsideAViewUntouched) {
    // Rows 0, 2 and 4 of 7 normalised, one block a row: under a grid x limit of 2 the 3 blocks form a
    // 2 x 2 grid, whose extra block would scale row 6.
    const int n = 6;
    const int64_t rows = 7, cols = int64_t(1) << n;
    std::vector<kd::complex128> host(size_t(rows * cols));
    // The real part is at least 1, so no row has a zero norm.
    for (size_t i = 0; i < host.size(); ++i) host[i] = {double(i % 5) + 1, -double(i % 3)};
    DeviceArray source, work, view;
    source.kind = kind_batch;
    ASSERT_EQ(build_work_buffer(work, n, rows, dtype_complex128, 0), 0);
    ASSERT_EQ(allocate_state(source, n, rows, dtype_complex128), 0);
    ASSERT_EQ(import_state_contiguous(source, work, host.data(), dtype_complex128), 0);
    begin_view(source, view);
    // Start 0, step 2, three rows; the view refers to the source's memory, which is why the result
    // is read from `source` below.
    select_strided(source, view, 0, 2, 3);
    uint8_t flags[3] = {};
    rt::cpu::testing::set_grid_x_limit(2);
    const ErrorCode normalised = normalize_rows(view, work, flags);
    rt::cpu::testing::set_grid_x_limit(0);
    ASSERT_EQ(normalised, 0);
    std::vector<kd::complex128> got(host.size());
    ASSERT_EQ(read_state(source, got.data()), 0);
    for (int64_t r : {1, 3, 5, 6}) {
        // A bytewise comparison also catches a changed sign of zero: the imaginary part is -0.0
        // wherever i % 3 is 0.
        EXPECT_EQ(std::memcmp(&got[size_t(r * cols)], &host[size_t(r * cols)], size_t(cols) * sizeof(kd::complex128)), 0)
            << "row " << r;
    }
}

TEST(CpuRuntime, ElementwiseLaunchCoversEveryThreadInParallel) {
    const int64_t count = 1 << 20;
    std::vector<int64_t> out(count, -1);
    // The entries start at -1, which is no index, so a skipped item shows.
    ASSERT_EQ(launch_sequence(over_items(write_index_kernel{out.data(), count}, count)), 0);
    for (int64_t i = 0; i < count; ++i) ASSERT_EQ(out[i], i);
}

TEST(CpuRuntime, ElementwiseRunTakesEveryItemOnceFromBlockStarts) {
    // A launch on the calling thread and one spread over the pool, both with a partial last block;
    // in reverse order the per-item calls run instead, last to first (in the warp model, first to last).
    for (const int64_t count : {int64_t(1000), (int64_t(1) << 20) + 37}) {
        std::vector<int32_t> mark(count, 0);
        ASSERT_EQ(launch_sequence(over_items(marking_run_kernel{mark.data(), count}, count)), 0);
        // Builds that take the per-item path leave 1; the others must reach each item through run,
        // from a block start, and leave 2.
        const int32_t expected = rt::cpu::thread_paths ? 1 : 2;
        for (int64_t i = 0; i < count; ++i) ASSERT_EQ(mark[i], expected) << "item " << i << " of " << count;
    }
}

TEST(CpuRuntime, BlockKernelSharedMemoryAndBarriers) {
    const int blocks = 300, threads = 128;
    std::vector<double> in(blocks * threads), out(blocks);
    // Small integers add exactly in double, so the halving order and the plain loop below must
    // give equal sums, not just close ones.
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
    // The count is 0, so no item would write to `sink` even if a launch went through.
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
    // Eight bytes over the shared-memory limit. The launch has to be refused before a block runs,
    // as `d` is one value and the block would read 32.
    rt::enqueue_block(block_sum_kernel{&d, &d}, {1, 1, 1}, 1, 32, rt::max_shared_bytes + 8);
    EXPECT_EQ(finish_launch(), rt::error_invalid_value);
    EXPECT_EQ(finish_launch(), 0);
}

TEST(CpuRuntime, OutOfMemoryIsAnErrorNumberNotACrash) {
    ArrayView huge;
    // 2^40 elements of 16 bytes are 2^44 bytes.
    EXPECT_EQ(allocate_view(huge, 1, uint64_t(1) << 40, 16, dtype_complex128), rt::error_memory_allocation);
    EXPECT_EQ(huge.data, nullptr);

    const uint64_t before = rt::cpu::testing::held_device_bytes();
    // The limit applies to all bytes held, so it is set relative to what is already allocated. The
    // request below needs 1024 * 8 = 8192 bytes, twice the 4096 left.
    rt::cpu::testing::set_allocation_limit(before + 4096);
    ArrayView capped;
    EXPECT_EQ(allocate_view(capped, 1024, 0, 8, dtype_float64), rt::error_memory_allocation);
    rt::cpu::testing::set_allocation_limit(0);
    ArrayView fine;
    EXPECT_EQ(allocate_view(fine, 1024, 0, 8, dtype_float64), 0);
}

TEST(CpuRuntime, AFailedCallLeavesItsErrorPendingUntilRead) {
    void* p = nullptr;
    EXPECT_EQ(rt::malloc_device(&p, size_t(1) << 51), rt::error_memory_allocation);
    EXPECT_EQ(rt::get_last_error(), rt::error_memory_allocation);
    // Reading the error cleared it, so the second read finds none.
    EXPECT_EQ(rt::get_last_error(), 0);
    EXPECT_EQ(rt::copy(nullptr, &p, 8, rt::CopyKind::host_to_device), rt::error_invalid_value);
    EXPECT_EQ(rt::get_last_error(), rt::error_invalid_value);
}

TEST(CpuRuntime, AFailedAllocationIsNotReportedByTheNextLaunch) {
    rt::cpu::testing::set_allocation_limit(rt::cpu::testing::held_device_bytes() + 4096);
    ArrayView capped;
    EXPECT_EQ(allocate_view(capped, 1024, 0, 8, dtype_float64), rt::error_memory_allocation);
    rt::cpu::testing::set_allocation_limit(0);
    int64_t out[4] = {};
    // Nothing has read the last error since the refused allocation; a launch that picked it up
    // would return it here.
    EXPECT_EQ(launch_sequence(over_items(write_index_kernel{out, 4}, 4)), 0);
}

TEST(CpuRuntime, DeviceBytesAreReturnedWhenTheLastViewGoes) {
    const uint64_t before = rt::cpu::testing::held_device_bytes();
    {
        DeviceArray a;
        ASSERT_EQ(allocate_view(a.primary, 4, 8, 16, dtype_complex128), 0);
        ArrayView shared = a.primary;
        // Still 4 * 8 * 16 = 512 bytes: the second view shares the allocation and adds none. Both
        // views end with the scope, and only then may the total fall back.
        EXPECT_EQ(rt::cpu::testing::held_device_bytes(), before + 512);
    }
    EXPECT_EQ(rt::cpu::testing::held_device_bytes(), before);
}

}  // namespace
