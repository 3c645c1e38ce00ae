// Engine operations from several host threads at once, on the structures they share: the cached scratch
// block (unitaries too large for their work buffers) and the sampling counter. Also a ThreadSanitizer
// target: build the C++ tests with -fsanitize=thread and run HostThreads.*.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "device/device_array.hpp"
#include "device/scratch.hpp"
#include "device/work_buffer.hpp"
#include "gates/arbitrary_unitary.hpp"
#include "measure/sampling_state.hpp"
#include "platform/runtime.hpp"
#include "state/create.hpp"
#include "state/readback.hpp"

namespace {

constexpr int threads = 4;
constexpr int qubits = 10;
constexpr int64_t k = 5;  // a 32 x 32 matrix: 16 KiB, beyond the smallest work buffer of 10 qubits

// A unitary (a permutation with phases, exact to write down) picked by `seed`.
std::vector<Coeff> unitary(unsigned seed) {
    std::vector<Coeff> u(size_t(1) << (2 * k), Coeff{0, 0});
    const int64_t dim = int64_t(1) << k;
    for (int64_t i = 0; i < dim; ++i) {
        const double angle = 0.1 * double(seed + 1) * double(i + 1);
        u[size_t(i * dim + (i * 7 + seed) % dim)] = {std::cos(angle), std::sin(angle)};
    }
    return u;
}

// Applies `rounds` unitaries to a fresh state of its own; returns the amplitudes' bytes.
std::vector<unsigned char> run(unsigned seed, int rounds) {
    DeviceArray state, work;
    state.kind = kind_vector;
    EXPECT_EQ(create_zero_state(state, qubits, 1, dtype_complex128), 0);
    EXPECT_EQ(build_work_buffer(work, qubits, 1, dtype_complex128, 0), 0);
    for (int r = 0; r < rounds; ++r) {
        const std::vector<Coeff> u = unitary(seed * 31 + unsigned(r));
        std::vector<int64_t> bits(k);
        for (int64_t j = 0; j < k; ++j) bits[size_t(j)] = (j * 3 + r + int64_t(seed)) % qubits;
        std::sort(bits.begin(), bits.end());
        bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
        if (int64_t(bits.size()) != k) bits = {0, 2, 4, 6, 8};
        EXPECT_EQ(apply_arbitrary_unitary(state, work, bits.data(), k, u.data()), 0);
    }
    std::vector<unsigned char> out(size_t(state.primary.count) * state.primary.element_size);
    EXPECT_EQ(read_state(state, out.data()), 0);
    return out;
}

TEST(HostThreads, UnitariesThroughTheScratchBlockMatchSerialRuns) {
    release_device_scratch();
    DeviceArray kept;  // a buffer alive throughout: the block stays until the last buffer goes
    ASSERT_EQ(build_work_buffer(kept, 1, 1, dtype_complex128, 0), 0);
    std::vector<std::vector<unsigned char>> serial, threaded(threads);
    for (int t = 0; t < threads; ++t) serial.push_back(run(unsigned(t), 40));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { threaded[size_t(t)] = run(unsigned(t), 40); });
    for (std::thread& t : pool) t.join();
    EXPECT_GT(device_scratch_bytes(), 0u) << "the unitaries went through the block";
    for (int t = 0; t < threads; ++t) EXPECT_TRUE(serial[size_t(t)] == threaded[size_t(t)]) << "thread " << t;
    release_device_scratch();
}

// Every draw sees a counter no other draw saw, the counters form one serial run's, and the counter ends
// past them all.
TEST(HostThreads, DrawsTakeTheCounterInTurn) {
    reseed_sampling(3);
    constexpr int draws = 200;
    constexpr uint64_t rows = 3, shots = 5;
    std::vector<uint64_t> seen[threads];
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int d = 0; d < draws; ++d) {
                draw_with_module_counter(int64_t(rows), shots, [&](uint32_t seed, uint64_t offset) {
                    EXPECT_EQ(seed, 3u);
                    seen[t].push_back(offset);
                    std::this_thread::yield();  // a window for another draw to read the same counter
                    return code::ok;
                });
            }
        });
    }
    for (std::thread& t : pool) t.join();
    std::vector<uint64_t> all;
    for (const auto& s : seen) all.insert(all.end(), s.begin(), s.end());
    std::sort(all.begin(), all.end());
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i * rows * shots);
    EXPECT_EQ(sampling_state().offset, uint64_t(threads * draws) * rows * shots);
}

}  // namespace
