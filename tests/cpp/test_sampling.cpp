// The generator's known answers, and the sampler's device-side destination that collapse builds on.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "device/device_array.hpp"
#include "device/work_buffer.hpp"
#include "measure/philox.hpp"
#include "measure/sampler.hpp"
#include "platform/runtime.hpp"
#include "state/create.hpp"

namespace {

struct KnownAnswer {
    uint32_t x0, x1, key;  // counter words (x0 low), key
    uint32_t out0, out1;
};

TEST(Philox2x32_10, ReproducesThePublishedVectors) {
    const KnownAnswer vectors[] = {
        {0x00000000, 0x00000000, 0x00000000, 0xff1dae59, 0x6cd10df2},
        {0xffffffff, 0xffffffff, 0xffffffff, 0x2c3f628b, 0xab4fd7ad},
        {0x243f6a88, 0x85a308d3, 0x13198a2e, 0xdd7ce038, 0xf62a4c12},
    };
    for (const KnownAnswer& v : vectors) {
        const uint64_t out = philox2x32_10((uint64_t(v.x1) << 32) | v.x0, v.key);
        EXPECT_EQ(uint32_t(out), v.out0) << std::hex << v.x0;
        EXPECT_EQ(uint32_t(out >> 32), v.out1) << std::hex << v.x0;
    }
}

TEST(Philox2x32_10, UniformVariateTakesTheTop53Bits) {
    EXPECT_EQ(uniform_variate(0, 0), double(0x6cd10df2ff1dae59ull >> 11) * 0x1p-53);
    // The all-ones block is the largest variate and stays below 1.
    EXPECT_LT(double(~0ull >> 11) * 0x1p-53, 1.0);
}

// A state with the given amplitudes per row, and a minimal work buffer for it.
struct Fixture {
    DeviceArray state, work;
    Fixture(int n, const std::vector<kd::complex128>& amps, int64_t rows) {
        state.kind = rows == 1 ? kind_vector : kind_batch;
        EXPECT_EQ(create_zero_state(state, n, rows, dtype_complex128), 0);
        EXPECT_EQ(rt::copy(state.primary.data, amps.data(), amps.size() * sizeof(kd::complex128),
                           rt::CopyKind::host_to_device),
                  0);
        EXPECT_EQ(build_work_buffer(work, n, rows, dtype_complex128, 0), 0);
    }
};

std::vector<kd::complex128> spread_amplitudes(int n, int64_t rows) {
    std::vector<kd::complex128> a(size_t(rows) << n);
    for (size_t i = 0; i < a.size(); ++i) a[i] = {std::cos(0.37 * double(i)), std::sin(0.11 * double(i * i % 97))};
    return a;
}

// With the destination on the device, one shot per row lands in the sample area exactly as it would
// in a host buffer, for the segment sampler and for the prefix-table sampler.
TEST(DrawSamples, OutcomesLeftOnTheDeviceMatchTheHostCopy) {
    for (int n : {9, 15, 16, 17}) {
        const int64_t rows = 3;
        Fixture f(n, spread_amplitudes(n, rows), rows);
        const QubitList none{};
        std::vector<uint64_t> host(rows);
        ASSERT_EQ(draw_samples(f.state, f.work, none, 0, 1, 7, 1000, host.data()), 0) << n;
        ASSERT_EQ(draw_samples(f.state, f.work, none, 0, 1, 7, 1000, nullptr), 0) << n;
        std::vector<uint64_t> device(rows);
        const uint64_t* area = sample_area(f.state, f.work, 1);
        EXPECT_EQ(area, static_cast<uint64_t*>(f.work.primary.data) + (n <= 15 ? 0 : rows << (n - 13)));
        ASSERT_EQ(rt::copy(device.data(), area, rows * 8, rt::CopyKind::device_to_host), 0);
        EXPECT_EQ(device, host) << n;

        // Gathering the indices in place gives what sampling with the list gives directly.
        QubitList measured{};
        measured.entries[0] = 3;
        measured.entries[1] = uint8_t(n - 1);
        measured.entries[2] = 3;
        ASSERT_EQ(gather_outcomes(const_cast<uint64_t*>(area), rows, measured, 3), 0);
        ASSERT_EQ(rt::copy(device.data(), area, rows * 8, rt::CopyKind::device_to_host), 0);
        ASSERT_EQ(draw_samples(f.state, f.work, measured, 3, 1, 7, 1000, host.data()), 0);
        EXPECT_EQ(device, host) << n;
    }
}

TEST(DrawSamples, DeviceDestinationRefusesWhatDoesNotFitOneChunk) {
    Fixture f(4, spread_amplitudes(4, 1), 1);
    const QubitList none{};
    // The minimal buffer of one complex128 row of 4 qubits holds 16 words (2 * 2^3).
    ASSERT_EQ(f.work.primary.rows, 16);
    EXPECT_EQ(draw_samples(f.state, f.work, none, 0, 17, 1, 0, nullptr), code::internal);
    std::vector<uint64_t> host(17);
    EXPECT_EQ(draw_samples(f.state, f.work, none, 0, 17, 1, 0, host.data()), 0);  // chunked instead
}

TEST(DrawSamples, AllZeroRowGivesTheLastIndex) {
    for (int n : {5, 16}) {
        Fixture f(n, std::vector<kd::complex128>(size_t(1) << n, {0, 0}), 1);
        std::vector<uint64_t> host(70);  // 70 shots: block sampler with leaf width 11 for n = 16
        ASSERT_EQ(draw_samples(f.state, f.work, QubitList{}, 0, 70, 3, 0, host.data()), 0);
        for (uint64_t x : host) EXPECT_EQ(x, (uint64_t(1) << n) - 1) << n;
    }
}

TEST(LeafWidth, FollowsTheShotsThresholds) {
    const struct {
        uint64_t shots;
        int b;
    } cases[] = {{1, 13},     {64, 13},    {65, 11},     {1024, 11},     {1025, 9},
                 {20480, 9},  {20481, 8},  {40960, 8},   {40961, 7},     {409600, 7},
                 {409601, 6}};
    for (const auto& c : cases) EXPECT_EQ(sampler_leaf_width(c.shots), c.b) << c.shots;
}

}  // namespace
