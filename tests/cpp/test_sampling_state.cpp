// The counter rule: a draw moves the module's counter past the counters it used only when it succeeds.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "device/device_array.hpp"
#include "device/work_buffer.hpp"
#include "measure/collapse.hpp"
#include "measure/sampler.hpp"
#include "measure/sampling_state.hpp"
#include "platform/runtime.hpp"
#include "state/create.hpp"

namespace {

void start_counter(uint32_t seed, uint64_t offset) {
    sampling_state().seed = seed;
    sampling_state().offset = offset;
}

TEST(CounterRule, AdvancesByRowsTimesShotsOnlyOnSuccess) {
    const struct {
        ErrorCode answer;
        uint64_t start;
        uint64_t after;
    } cases[] = {
        {code::ok, 10, 10 + 3 * 7},
        {code::ok, ~uint64_t(0) - 4, 3 * 7 - 5},  // wraps modulo 2^64
        {code::internal, 10, 10},
        {code::histogram_too_large, 10, 10},
        {rt::error_launch_out_of_resources, 10, 10},
    };
    for (const auto& c : cases) {
        start_counter(5, c.start);
        uint32_t seen_seed = 0;
        uint64_t seen_offset = 0;
        const ErrorCode got = draw_with_module_counter(3, 7, [&](uint32_t seed, uint64_t offset) {
            seen_seed = seed;
            seen_offset = offset;
            return c.answer;
        });
        EXPECT_EQ(got, c.answer);
        EXPECT_EQ(seen_seed, 5u);
        EXPECT_EQ(seen_offset, c.start);
        EXPECT_EQ(sampling_state().offset, c.after) << c.answer;
    }
    start_counter(5, 10);
    EXPECT_THROW(draw_with_module_counter(3, 7, [](uint32_t, uint64_t) -> ErrorCode { throw std::bad_alloc(); }),
                 std::bad_alloc);
    EXPECT_EQ(sampling_state().offset, 10u);
}

struct Fixture {
    DeviceArray state, work;
    Fixture(int n, int64_t rows) {
        state.kind = kind_batch;
        EXPECT_EQ(create_zero_state(state, n, rows, dtype_complex128), 0);
        std::vector<kd::complex128> amps(size_t(rows) << n);
        for (size_t i = 0; i < amps.size(); ++i) amps[i] = {std::cos(0.37 * double(i)), std::sin(0.21 * double(i))};
        EXPECT_EQ(rt::copy(state.primary.data, amps.data(), amps.size() * sizeof(kd::complex128),
                           rt::CopyKind::host_to_device),
                  0);
        EXPECT_EQ(build_work_buffer(work, n, rows, dtype_complex128, 0), 0);
    }
};

// The module entries draw what the sampler draws at the current counter, then move it: by rows * shots
// for sampling, by one per row for collapse measurement; a refused draw leaves it.
TEST(CounterRule, SamplingAndCollapseDrawAtTheCounterAndMoveIt) {
    Fixture f(4, 2);
    const QubitList none{};
    std::vector<uint64_t> expected(2 * 5), got(2 * 5);
    ASSERT_EQ(draw_samples(f.state, f.work, none, 0, 5, 9, 40, expected.data()), 0);
    start_counter(9, 40);
    ASSERT_EQ(sample_with_module_counter(f.state, f.work, none, 0, 5, got.data()), 0);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(sampling_state().offset, 40u + 2 * 5);

    // The minimal buffer of two rows holds 32 words, 16 per row: 17 shots on the device do not fit.
    ASSERT_EQ(f.work.primary.rows, 32);
    EXPECT_EQ(sample_with_module_counter(f.state, f.work, none, 0, 17, nullptr), code::internal);
    EXPECT_EQ(sampling_state().offset, 40u + 2 * 5);

    std::vector<uint64_t> outcomes(2);
    ASSERT_EQ(collapse_with_module_counter(f.state, f.work, measured_bits(4, none, 0), outcomes.data()), 0);
    EXPECT_EQ(sampling_state().offset, 40u + 2 * 5 + 2);
}

}  // namespace
