// The warp model replays kernels' accesses warp by warp: kernels shaped for the host (a lane a run apart,
// one busy thread a block, lanes 32 words apart in shared memory) show as such, a lane-contiguous kernel
// passes. The tests need the warp-model build (C_CUDA_WARP_MODEL) and skip otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "device/launch.hpp"
#include "device/element_math.hpp"
#include "platform/cpu/warp_model.hpp"
#include "platform/runtime.hpp"

namespace {

using kd::complex128;
using kd::complex64;
using rt::cpu::warp::LaunchFigures;

constexpr int64_t run_length = 32;

// Lane i copies element i: one sector a lane's 32 bytes, every lane busy.
template <class T>
struct contiguous_copy_kernel {
    const T* in;
    T* out;
    int64_t count;
    DEVICE void operator()(int64_t g) const {
        if (g < count) out[g] = in[g];
    }
};

// Each lane copies a run of its own: a warp's k-th accesses lie a run apart, a sector each.
struct strided_walk_kernel {
    const complex64* in;
    complex64* out;
    int64_t lanes;
    DEVICE void operator()(int64_t g) const {
        if (g >= lanes) return;
        for (int64_t j = 0; j < run_length; ++j) out[g * run_length + j] = in[g * run_length + j];
    }
};

// Thread 0 copies the block's elements alone while the other threads idle.
struct one_thread_kernel {
    const complex128* in;
    complex128* out;
    DEVICE void operator()(kd::Block& b) const {
        const int64_t base = b.index() * b.size();
        b.each_below(1, [&](int) {
            for (int i = 0; i < b.size(); ++i) out[base + i] = in[base + i];
        });
    }
};

// Stages one element a thread through shared memory at `stride` elements apart, and reads back the slot
// of thread size - 1 - t: a stride of 128 bytes puts a warp's lanes in one bank, a stride of 1 in distinct ones.
template <class T>
struct shared_stride_kernel {
    const T* in;
    T* out;
    int stride;
    static constexpr unsigned max_block_threads = 256;  // launched with 256: 32 KiB at most
    static size_t shared_bytes(unsigned threads) { return threads * size_t(128); }
    DEVICE void operator()(kd::Block& b) const {
        T* tile = b.shared<T>();
        const int64_t base = b.index() * b.size();
        b.each([&](int t) { tile[t * stride] = in[base + t]; });
        b.sync();
        b.each([&](int t) { out[base + t] = tile[(b.size() - 1 - t) * stride]; });
    }
};

// Writes host memory only: nothing of it is device memory, so nothing is recorded.
struct host_only_kernel {
    int64_t* out;
    int64_t count;
    DEVICE void operator()(int64_t g) const {
        if (g < count) out[g] = g;
    }
};

// Multiplies each amplitude by a phase (times: 6 operations, 4 conversions a complex64) after a uniform
// read of the phase's scale from device memory and one uniform fma.
struct uniform_then_scale_kernel {
    complex64* state;
    const double* factor;
    DEVICE void operator()(kd::Block& b) const {
        const double f = kd::fma(*factor, 1.0, 0.0);
        const kd::Coeff p{0.0, f};
        const int64_t base = b.index() * b.size();
        b.each([&](int t) { scale(state[base + t], p); });
    }
};

template <class T>
T* device_copy_of(const std::vector<T>& host) {
    void* p = nullptr;
    EXPECT_EQ(rt::malloc_device(&p, host.size() * sizeof(T)), 0);
    EXPECT_EQ(rt::copy(p, host.data(), host.size() * sizeof(T), rt::CopyKind::host_to_device), 0);
    return static_cast<T*>(p);
}

template <class T>
std::vector<T> host_copy_of(const T* device, size_t count) {
    std::vector<T> host(count);
    EXPECT_EQ(rt::copy(host.data(), device, count * sizeof(T), rt::CopyKind::device_to_host), 0);
    return host;
}

// The figures of the one launch that `launch` queues.
LaunchFigures figures_of(const std::function<ErrorCode()>& launch) {
    rt::cpu::warp::take_figures();
    EXPECT_EQ(launch(), 0);
    std::vector<LaunchFigures> f = rt::cpu::warp::take_figures();
    EXPECT_EQ(f.size(), 1u);
    return f.empty() ? LaunchFigures{} : f[0];
}

const double none = std::numeric_limits<double>::quiet_NaN();

double sector_efficiency(const LaunchFigures& f) {
    return f.sectors == 0 ? none : double(f.requested_bytes) / (32.0 * double(f.sectors));
}
double bank_ratio(const LaunchFigures& f) {
    return f.min_wavefronts == 0 ? none : double(f.wavefronts) / double(f.min_wavefronts);
}
double busy_lanes(const LaunchFigures& f) {
    return f.lane_instructions == 0 ? none : double(f.lane_slots) / (32.0 * double(f.lane_instructions));
}

// The figures an engine kernel is held to.
constexpr double min_sector_efficiency = 0.8, max_bank_ratio = 2.0, min_busy_lanes = 0.9;

void expect_figure(double got, double want, const char* figure, const std::string& kernel) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << figure << " of " << kernel;
    } else {
        EXPECT_DOUBLE_EQ(got, want) << figure << " of " << kernel;
    }
}

TEST(WarpModel, FlagsKernelsShapedForTheHostAndPassesLaneContiguousOnes) {
    if (!rt::cpu::warp::enabled) GTEST_SKIP() << "needs the warp model build (C_CUDA_WARP_MODEL=ON)";
    const int64_t blocks = 64, threads = 256, count = blocks * threads;
    std::vector<complex128> wide(count * run_length);
    std::vector<complex64> narrow(count * run_length);
    std::vector<float> floats(count);
    std::vector<double> doubles(count);
    for (int64_t i = 0; i < count * run_length; ++i) {
        wide[i] = {double(i), -double(i)};
        narrow[i] = {float(i % 1000), float(-i % 1000)};
    }
    for (int64_t i = 0; i < count; ++i) floats[i] = float(i), doubles[i] = 0.5 * double(i);
    complex128* wide_in = device_copy_of(wide);
    complex128* wide_out = device_copy_of(std::vector<complex128>(count * run_length));
    complex64* narrow_in = device_copy_of(narrow);
    complex64* narrow_out = device_copy_of(std::vector<complex64>(count * run_length));
    float* floats_in = device_copy_of(floats);
    float* floats_out = device_copy_of(std::vector<float>(count));
    double* doubles_in = device_copy_of(doubles);
    double* doubles_out = device_copy_of(std::vector<double>(count));

    struct Case {
        std::string kernel;  // as the model names it
        std::function<ErrorCode()> launch;
        double efficiency, ratio, busy;  // NaN: no such instruction
        bool passes;
    } cases[] = {
        {"contiguous_copy_kernel<kd::complex128>",
         [&] { return launch_sequence(over_items(contiguous_copy_kernel<complex128>{wide_in, wide_out, count}, count)); },
         1.0, none, 1.0, true},
        {"shared_stride_kernel<double>",
         [&] { return launch_sequence(over_blocks(shared_stride_kernel<double>{doubles_in, doubles_out, 1}, blocks, threads)); },
         1.0, 1.0, 1.0, true},
        // A lane's complex64 (two 4-byte parts) in a sector of its own: 8 of 32 bytes used.
        {"strided_walk_kernel",
         [&] { return launch_sequence(over_items(strided_walk_kernel{narrow_in, narrow_out, count}, count)); },
         0.25, none, 1.0, false},
        // One lane busy; its 16 bytes in a sector of their own.
        {"one_thread_kernel",
         [&] { return launch_sequence(over_blocks(one_thread_kernel{wide_in, wide_out}, blocks, threads)); },
         0.5, none, 1.0 / 32, false},
        // 32 words apart: a warp's 32 floats in one bank; 64-bit lanes are served by half warps, 16 deep.
        {"shared_stride_kernel<float>",
         [&] { return launch_sequence(over_blocks(shared_stride_kernel<float>{floats_in, floats_out, 32}, blocks, threads)); },
         1.0, 32.0, 1.0, false},
        {"shared_stride_kernel<double>",
         [&] { return launch_sequence(over_blocks(shared_stride_kernel<double>{doubles_in, doubles_out, 16}, blocks, threads)); },
         1.0, 16.0, 1.0, false},
    };
    for (const Case& c : cases) {
        const LaunchFigures f = figures_of(c.launch);
        EXPECT_EQ(f.kernel, c.kernel);
        EXPECT_EQ(f.blocks, blocks) << c.kernel;
        EXPECT_EQ(f.threads, threads) << c.kernel;
        EXPECT_EQ(f.sampled, 8) << c.kernel;
        EXPECT_EQ(f.scale, 8.0) << c.kernel;
        EXPECT_GT(f.accesses, 0) << c.kernel;
        expect_figure(sector_efficiency(f), c.efficiency, "sector efficiency", c.kernel);
        expect_figure(bank_ratio(f), c.ratio, "bank ratio", c.kernel);
        expect_figure(busy_lanes(f), c.busy, "busy lanes", c.kernel);
        const bool passes = sector_efficiency(f) >= min_sector_efficiency && !(bank_ratio(f) > max_bank_ratio) &&
                            busy_lanes(f) >= min_busy_lanes;
        EXPECT_EQ(passes, c.passes) << c.kernel;
    }
    // The model only watches: the copies are whole.
    EXPECT_EQ(host_copy_of(narrow_out, narrow.size())[12345].re, narrow[12345].re);
    EXPECT_EQ(host_copy_of(doubles_out, doubles.size())[threads - 1], doubles[0]);
    for (void* p : std::initializer_list<void*>{wide_in, wide_out, narrow_in, narrow_out, floats_in, floats_out,
                                                 doubles_in, doubles_out}) {
        rt::free_device(p);
    }
}

TEST(WarpModel, AKernelTouchingNoDeviceMemoryRecordsNothing) {
    if (!rt::cpu::warp::enabled) GTEST_SKIP() << "needs the warp model build (C_CUDA_WARP_MODEL=ON)";
    std::vector<int64_t> host(1000, -1);
    const LaunchFigures f = figures_of([&] { return launch_sequence(over_items(host_only_kernel{host.data(), 1000}, 1000)); });
    EXPECT_EQ(f.kernel, "host_only_kernel");
    EXPECT_EQ(f.sampled, 4);
    EXPECT_EQ(f.accesses, 0);
    EXPECT_EQ(f.global_instructions + f.shared_instructions + f.lane_instructions, 0);
    EXPECT_EQ(host[999], 999);
}

TEST(WarpModel, UniformCodeCountsOnceABlockAndItsArithmeticOnEveryThread) {
    if (!rt::cpu::warp::enabled) GTEST_SKIP() << "needs the warp model build (C_CUDA_WARP_MODEL=ON)";
    const int64_t blocks = 3, threads = 64;
    complex64* state = device_copy_of(std::vector<complex64>(blocks * threads, complex64{1.0f, 2.0f}));
    double* factor = device_copy_of(std::vector<double>{2.0});
    const LaunchFigures f = figures_of([&] {
        return launch_sequence(over_blocks(uniform_then_scale_kernel{state, factor}, blocks, threads));
    });
    EXPECT_EQ(f.sampled, blocks);
    EXPECT_EQ(f.uniform_sectors, blocks);  // the factor's sector, once a block
    // Lanes read and write their amplitude (two 4-byte parts, one access): 2 instructions a warp.
    EXPECT_EQ(f.global_instructions, blocks * threads / 32 * 2);
    EXPECT_EQ(f.requested_bytes, blocks * threads * 8 * 2);
    EXPECT_EQ(f.lane_slots, 32 * f.lane_instructions);
    EXPECT_EQ(f.flops, blocks * threads * (2 + 6));  // the uniform fma on every thread, then times
    EXPECT_EQ(f.conversions, blocks * threads * 4);  // widened and narrowed
    const std::vector<complex64> out = host_copy_of(state, size_t(blocks * threads));
    EXPECT_EQ(out[0].re, -4.0f);
    EXPECT_EQ(out[0].im, 2.0f);
    rt::free_device(state);
    rt::free_device(factor);
}

}  // namespace
