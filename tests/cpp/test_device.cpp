// Device-layer internals: the launch grid rule, the work-buffer arithmetic, allocate_view refusals.
#include <gtest/gtest.h>

#include "device/device_array.hpp"
#include "device/transfer.hpp"
#include "device/work_buffer.hpp"

namespace {

struct GridCase {
    int64_t blocks;
    uint32_t x, y;
};

TEST(LaunchGrid, FormsTheGridOrRefuses) {
    constexpr int64_t max_x = 2147483647;
    const GridCase cases[] = {
        {1, 1, 1},
        {max_x, uint32_t(max_x), 1},
        {max_x + 1, 1u << 30, 2},              // 2^31 divides by c = 2
        {max_x + 2, (1u << 30) + 1, 2},        // 2^31 + 1: c = 2 does not divide, x = ceil(B / b)
        {3 * max_x, uint32_t(max_x), 3},       // b = 3, c = 4 does not divide
        {int64_t(1) << 40, 1u << 30, 1024},     // b = 513, c = 1024 divides
        {max_x * 65535, uint32_t(max_x), 65535},
        {max_x * 65535 + 1, 0, 0},
    };
    for (const GridCase& c : cases) {
        const LaunchGrid g = launch_grid(c.blocks);
        EXPECT_EQ(g.x, c.x) << c.blocks;
        EXPECT_EQ(g.y, c.y) << c.blocks;
        if (c.x != 0) {
            EXPECT_EQ(g.z, 1u);
            EXPECT_GE(int64_t(g.x) * g.y, c.blocks) << "grid must cover every block";
            EXPECT_LE(g.y, 65535u);
        }
    }
    EXPECT_EQ(launch_grid(0).x, 0u);
}

TEST(WorkBuffer, SizeRule) {
    EXPECT_EQ(work_buffer_words(3, 2, dtype_complex64, 0), 8u);
    EXPECT_EQ(work_buffer_words(20, 1, dtype_complex128, 0), 262144u);
    EXPECT_EQ(min_work_words(20, 1, dtype_complex128), 262144u);
    EXPECT_EQ(work_buffer_words(1, 1, dtype_complex64, 0), 4u);
    EXPECT_EQ(work_buffer_words(3, 1, dtype_complex128, 100), 100u);
    // extra counts beside the c term: n = 16 has c = 2048 and b = 16384 words per row
    EXPECT_EQ(work_buffer_words(16, 1, dtype_complex128, 20000), 22048u);
}

TEST(WorkBuffer, OverflowIsRefusedNotWrapped) {
    EXPECT_EQ(work_buffer_words(62, uint64_t(1) << 32, dtype_complex128, 0), 0u);
    EXPECT_EQ(work_buffer_words(16, 1, dtype_complex128, UINT64_MAX), 0u);  // extra + c overflows
    EXPECT_EQ(min_work_words(62, uint64_t(1) << 32, dtype_complex128), UINT64_MAX);

    // A state whose requirement overflows never fits a work buffer.
    DeviceArray state, work;
    state.kind = kind_batch;
    state.primary.rows = int64_t(1) << 31;
    state.primary.cols = uint64_t(1) << 62;
    state.primary.dtype = dtype_complex128;
    work.kind = kind_work;
    work.primary.rows = 64;
    work.secondary.rows = int64_t(1) << 32;
    EXPECT_FALSE(fits_work_buffer(state, work));
    EXPECT_FALSE(fits_work_buffer_for(work, 62, int64_t(1) << 32, dtype_complex128));
}

TEST(AllocateView, RefusesEmptyAndOverflowingRequests) {
    ArrayView v;
    EXPECT_EQ(allocate_view(v, 0, 4, 8, dtype_complex64), code::allocation_refused);
    ASSERT_TRUE(v.buffer);
    EXPECT_EQ(v.buffer->ptr, nullptr);
    EXPECT_EQ(v.rows, 0);  // other fields untouched on refusal

    ArrayView big;
    EXPECT_EQ(allocate_view(big, int64_t(1) << 40, uint64_t(1) << 30, 8, dtype_complex64), code::allocation_refused);
    ArrayView bytes;
    EXPECT_EQ(allocate_view(bytes, 1, uint64_t(1) << 61, 16, dtype_complex128), code::allocation_refused);

    ArrayView words;
    ASSERT_EQ(allocate_view(words, 5, 0, 8, dtype_float64), 0);
    EXPECT_EQ(words.count, 5);
    EXPECT_EQ(words.row_stride, 0);
    EXPECT_EQ(words.buffer->bytes, 40u);
    EXPECT_NE(words.data, nullptr);
}

}  // namespace
