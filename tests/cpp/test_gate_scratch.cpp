// Device scratch of the arbitrary unitary and diagonal: the work buffer when it fits, else the engine's
// cached block (the unitary's group slots are in shared memory unless a call stages them in device memory). Repeated calls allocate nothing after the first, and where the scratch lives never
// changes a result.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "device/device_array.hpp"
#include "device/scratch.hpp"
#include "device/work_buffer.hpp"
#include "gates/arbitrary_diagonal.hpp"
#include "gates/arbitrary_unitary.hpp"
#include "platform/cpu/testing.hpp"
#include "platform/runtime.hpp"
#include "state/create.hpp"
#include "state/readback.hpp"

namespace {

using rt::cpu::testing::device_allocation_count;
using rt::cpu::testing::held_device_bytes;

constexpr int qubits = 6;
constexpr int64_t batch_rows = 3;
constexpr int max_k = 5;
// Per-row words beyond the minimum: room for the largest matrix and a block's staged slots.
constexpr int64_t extra_words = 5000;
// A block's staged slots on all six qubits: 32 groups of 64 complex128 amplitudes.
constexpr int64_t staged_block_words = 2 * 32 * 64;

// Where a call's scratch goes, set by how many work-buffer words the gate may use.
enum class Place { work_buffer, matrix_in_block, all_in_block };

struct Gate {
    bool unitary;
    int64_t k;
    bool single;
    bool staged = false;  // a unitary on all six qubits with its group slots in device memory
    int64_t dim() const { return int64_t(1) << k; }
    int64_t group_words() const { return dim() * (single ? 1 : 2); }
    // Work-buffer words that put the scratch at `place` (a diagonal knows only the first and the last).
    int64_t words_for(Place place) const {
        if (!unitary) return 2 * dim() - (place == Place::work_buffer ? 0 : 1);
        const int64_t matrix_words = 2 * dim() * dim();
        const int64_t slot_words = staged ? staged_block_words : 0;
        switch (place) {
            case Place::work_buffer: return matrix_words + slot_words;
            case Place::matrix_in_block: return staged ? slot_words : matrix_words - 1;
            case Place::all_in_block: return slot_words - 1;
        }
        return 0;
    }
    std::string name() const {
        return std::string(unitary ? "unitary" : "diagonal") + " k=" + std::to_string(k) + (single ? " c64" : " c128") +
               (staged ? " staged" : "");
    }
};

// Coefficients from a seeded generator: `seed` picks one of several matrices (or diagonals) of a size.
std::vector<Coeff> coefficients(const Gate& g, unsigned seed) {
    std::mt19937_64 gen(seed * 131 + unsigned(g.k));
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<Coeff> c(size_t(g.unitary ? g.dim() * g.dim() : g.dim()));
    for (Coeff& x : c) x = {u(gen) / double(g.dim()), u(gen) / double(g.dim())};
    return c;
}

// Amplitude bits the gate acts on: spread out and not in increasing order.
std::vector<int64_t> gate_bits(int64_t k) {
    const int64_t order[] = {4, 0, 5, 2, 1, 3};
    return std::vector<int64_t>(order, order + k);
}

struct Fixture {
    DeviceArray state, work;
    Fixture(bool single, int64_t work_words) {
        state.kind = kind_batch;
        work.kind = kind_work;
        const int32_t dtype = single ? dtype_complex64 : dtype_complex128;
        EXPECT_EQ(build_work_buffer(work, qubits, batch_rows, dtype, extra_words), 0);
        EXPECT_EQ(allocate_state(state, qubits, batch_rows, dtype), 0);
        std::vector<kd::complex128> host(size_t(batch_rows << qubits));
        for (size_t i = 0; i < host.size(); ++i) host[i] = {0.01 * double(i + 1), -0.02 * double(i % 7)};
        EXPECT_EQ(import_state_contiguous(state, work, host.data(), dtype_complex128), 0);
        EXPECT_LE(work_words, work.primary.count);
        work.primary.count = work_words;  // the gate sees only this many words
    }
    ErrorCode apply(const Gate& g, const std::vector<Coeff>& c) {
        const std::vector<int64_t> bits = gate_bits(g.k);
        return g.unitary ? apply_arbitrary_unitary(state, work, bits.data(), g.k, c.data(), g.staged)
                         : apply_arbitrary_diagonal(state, work, bits.data(), g.k, c.data());
    }
    std::vector<unsigned char> bytes() const {
        std::vector<unsigned char> out(size_t(state.primary.count) * state.primary.element_size);
        EXPECT_EQ(read_state(state, out.data()), 0);
        return out;
    }
};

std::vector<Gate> all_gates() {
    std::vector<Gate> gates;
    for (bool unitary : {true, false}) {
        for (bool single : {false, true}) {
            for (int64_t k = 1; k <= max_k; ++k) gates.push_back({unitary, k, single});
            if (unitary) gates.push_back({true, qubits, single, true});
        }
    }
    return gates;
}

std::vector<Place> places_of(const Gate& g) {
    if (g.staged) return {Place::work_buffer, Place::matrix_in_block, Place::all_in_block};
    if (g.unitary) return {Place::work_buffer, Place::matrix_in_block};
    return {Place::work_buffer, Place::all_in_block};
}

// The gate on a host copy of the state, in complex128: new[c] = sum_j U[index(c)][j] old[c with index j].
std::vector<std::complex<double>> reference(const Gate& g, const std::vector<Coeff>& c,
                                            const std::vector<std::complex<double>>& old) {
    const std::vector<int64_t> bits = gate_bits(g.k);
    auto index_of = [&](uint64_t col) {
        uint64_t i = 0;
        for (int64_t t = 0; t < g.k; ++t) i |= ((col >> bits[t]) & 1) << (g.k - 1 - t);
        return i;
    };
    auto with_index = [&](uint64_t col, uint64_t i) {
        for (int64_t t = 0; t < g.k; ++t) {
            const uint64_t bit = uint64_t(1) << bits[t];
            col = ((i >> (g.k - 1 - t)) & 1) ? col | bit : col & ~bit;
        }
        return col;
    };
    std::vector<std::complex<double>> out(old.size());
    const uint64_t cols = uint64_t(1) << qubits;
    for (size_t a = 0; a < old.size(); ++a) {
        const uint64_t row_base = a / cols * cols, col = a % cols, i = index_of(col);
        if (!g.unitary) {
            out[a] = std::complex<double>(c[i].re, c[i].im) * old[a];
            continue;
        }
        for (uint64_t j = 0; j < uint64_t(g.dim()); ++j) {
            const Coeff u = c[i * uint64_t(g.dim()) + j];
            out[a] += std::complex<double>(u.re, u.im) * old[row_base + with_index(col, j)];
        }
    }
    return out;
}

std::vector<std::complex<double>> widened(const std::vector<unsigned char>& bytes) {
    std::vector<std::complex<double>> out(bytes.size() / 16);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

TEST(GateScratch, WherePlacedTheScratchGivesTheSameBitsAndTheRightProduct) {
    for (const Gate& g : all_gates()) {
        const auto c = coefficients(g, 1);
        std::vector<unsigned char> first;
        for (Place place : places_of(g)) {
            Fixture f(g.single, g.words_for(place));
            const auto before = f.bytes();
            ASSERT_EQ(f.apply(g, c), 0) << g.name();
            const auto after = f.bytes();
            if (first.empty()) {
                first = after;
                if (!g.single) {
                    const auto expected = reference(g, c, widened(before));
                    const auto got = widened(after);
                    for (size_t i = 0; i < got.size(); ++i) {
                        ASSERT_NEAR(std::abs(got[i] - expected[i]), 0, 1e-12) << g.name() << " amplitude " << i;
                    }
                }
            }
            EXPECT_TRUE(after == first) << g.name() << " place " << int(place);
        }
    }
    release_device_scratch();
}

// Three calls with two different coefficient sets: the cached block must carry each call's own upload.
TEST(GateScratch, RepeatedCallsAllocateNothingAfterTheFirst) {
    for (const Gate& g : all_gates()) {
        const auto a = coefficients(g, 1), b = coefficients(g, 2);
        std::vector<unsigned char> expected;
        for (Place place : places_of(g)) {
            release_device_scratch();
            Fixture f(g.single, g.words_for(place));
            const uint64_t start = device_allocation_count();
            ASSERT_EQ(f.apply(g, a), 0) << g.name();
            const uint64_t first_call = device_allocation_count() - start;
            ASSERT_EQ(f.apply(g, b), 0) << g.name();
            ASSERT_EQ(f.apply(g, a), 0) << g.name();
            EXPECT_EQ(first_call, place == Place::work_buffer ? 0u : 1u) << g.name() << " place " << int(place);
            EXPECT_EQ(device_allocation_count() - start, first_call) << g.name() << " place " << int(place);
            const auto out = f.bytes();
            if (expected.empty()) expected = out;
            EXPECT_TRUE(out == expected) << g.name() << " place " << int(place);
        }
    }
    release_device_scratch();
}

TEST(GateScratch, TheBlockGrowsOnlyForALargerRequestAndIsReleasedOnRequest) {
    release_device_scratch();
    const uint64_t held = held_device_bytes();
    {
        Fixture f(false, 0);  // nothing in the work buffer: every call uses the block
        const uint64_t start = device_allocation_count();
        const auto run = [&](bool unitary, int64_t k) {
            const Gate g{unitary, k, false};
            ASSERT_EQ(f.apply(g, coefficients(g, 1)), 0) << g.name();
        };
        run(true, 3);
        run(true, 2);
        run(false, 3);
        EXPECT_EQ(device_allocation_count() - start, 1u) << "smaller requests reuse the block";
        run(true, max_k);
        EXPECT_EQ(device_allocation_count() - start, 2u);
        const uint64_t largest = uint64_t(16 << (2 * max_k));  // the matrix: the groups stage in shared memory
        EXPECT_EQ(device_scratch_bytes(), largest);
        for (int64_t k = 1; k <= max_k; ++k) {
            run(true, k);
            run(false, k);
        }
        EXPECT_EQ(device_allocation_count() - start, 2u);
        EXPECT_EQ(device_scratch_bytes(), largest);
    }
    EXPECT_EQ(held_device_bytes(), held + device_scratch_bytes()) << "only the block stays held";
    release_device_scratch();
    EXPECT_EQ(device_scratch_bytes(), 0u);
    EXPECT_EQ(held_device_bytes(), held);
}

// A refused growth frees the smaller block first: nothing stays held, and the state is untouched.
TEST(GateScratch, ARefusedGrowthAnswersTheRuntimeCodeAndKeepsNoBlock) {
    release_device_scratch();
    Fixture f(false, 0);
    const Gate small{true, 2, false}, large{true, 4, false};
    ASSERT_EQ(f.apply(small, coefficients(small, 1)), 0);
    const uint64_t block = device_scratch_bytes();
    ASSERT_GT(block, 0u);
    const auto before = f.bytes();
    const uint64_t held = held_device_bytes();
    rt::cpu::testing::set_allocation_limit(held + 64);
    const ErrorCode refused = f.apply(large, coefficients(large, 1));
    rt::cpu::testing::set_allocation_limit(0);
    EXPECT_EQ(refused, rt::error_memory_allocation);
    EXPECT_EQ(device_scratch_bytes(), 0u);
    EXPECT_EQ(held_device_bytes(), held - block);
    EXPECT_TRUE(f.bytes() == before) << "the state is untouched";
    EXPECT_EQ(f.apply(large, coefficients(large, 1)), 0) << "the next call allocates anew";
    release_device_scratch();
}

}  // namespace
