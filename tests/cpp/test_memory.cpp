// Device memory over the life of states: nothing held after the last reference goes (the engine's scratch
// block goes with the last buffer), and every allocating operation answers a refused allocation with
// the runtime's code and leaves its inputs intact.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "device/device_array.hpp"
#include "device/scratch.hpp"
#include "device/work_buffer.hpp"
#include "gates/arbitrary_diagonal.hpp"
#include "gates/arbitrary_unitary.hpp"
#include "platform/cpu/testing.hpp"
#include "platform/runtime.hpp"
#include "state/create.hpp"
#include "state/initialize.hpp"
#include "state/readback.hpp"
#include "state/stack.hpp"

namespace {

using rt::cpu::testing::held_device_bytes;
using rt::cpu::testing::set_allocation_limit;

// Lifts the cap even when an assertion leaves the test early.
struct AllocationCap {
    explicit AllocationCap(uint64_t extra) { set_allocation_limit(held_device_bytes() + extra); }
    ~AllocationCap() { set_allocation_limit(0); }
};

std::vector<kd::complex128> ramp(int64_t count) {
    std::vector<kd::complex128> v(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) v[size_t(i)] = {0.01 * double(i + 1), -0.02 * double(i)};
    return v;
}

// A batch of `rows` states of n qubits in complex128, filled from the ramp, with a work buffer made for it.
struct Fixture {
    DeviceArray state, work;
    Fixture(int n, int64_t rows, int64_t extra = 0) {
        state.kind = kind_batch;
        work.kind = kind_work;
        EXPECT_EQ(build_work_buffer(work, n, rows, dtype_complex128, extra), 0);
        EXPECT_EQ(allocate_state(state, n, rows, dtype_complex128), 0);
        const auto host = ramp(rows << n);
        EXPECT_EQ(import_state_contiguous(state, work, host.data(), dtype_complex128), 0);
    }
    std::vector<kd::complex128> read() const {
        std::vector<kd::complex128> out(static_cast<size_t>(state.primary.count));
        EXPECT_EQ(read_state(state, out.data()), 0);
        return out;
    }
};

bool same(const std::vector<kd::complex128>& a, const std::vector<kd::complex128>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].re != b[i].re || a[i].im != b[i].im) return false;
    }
    return true;
}

TEST(DeviceMemory, CreatingViewingCopyingAndDroppingHoldsNothingAfterwards) {
    release_device_scratch();
    const uint64_t before = held_device_bytes();
    const auto identity = [](int64_t dim) {
        std::vector<Coeff> m(size_t(dim * dim), Coeff{0, 0});
        for (int64_t i = 0; i < dim; ++i) m[size_t(i * dim + i)] = {1, 0};
        return m;
    };
    for (int round = 0; round < 40; ++round) {
        const int n = 2 + round % 5;
        auto f = std::make_unique<Fixture>(n, 3);
        DeviceArray zero;
        zero.kind = kind_batch;
        ASSERT_EQ(create_zero_state(zero, n, 2, round % 2 ? dtype_complex64 : dtype_complex128), 0);

        auto row = std::make_unique<DeviceArray>(), picked = std::make_unique<DeviceArray>(),
             strided = std::make_unique<DeviceArray>();
        for (DeviceArray* v : {row.get(), picked.get(), strided.get()}) begin_view(f->state, *v);
        select_row(f->state, *row, 1);
        const int64_t rows[] = {2, 0};
        ASSERT_EQ(select_rows(f->state, *picked, rows, 2), 0);
        DeviceArray copy, widened, stacked;
        select_strided(f->state, *strided, 2, -1, 3);
        ASSERT_EQ(copy_state(*picked, f->work, copy), 0);
        ASSERT_EQ(add_qubits(*row, f->work, 1, 0, widened), 0);
        {
            DeviceArray stack_work;
            ASSERT_EQ(build_work_buffer(stack_work, n, 5, dtype_complex64, 0), 0);
            const DeviceArray* items[] = {strided.get(), picked.get()};
            ASSERT_EQ(stack_states(items, 2, 5, dtype_complex64, stack_work, stacked), 0);
        }
        // Gates that upload their coefficients, one of them with a work buffer too small for a group: it
        // takes the engine's scratch block, which stays held across rounds.
        const int64_t bits[] = {0, 1};
        const auto diagonal = std::vector<Coeff>(4, Coeff{0, 1});
        ASSERT_EQ(apply_arbitrary_diagonal(f->state, f->work, bits, 2, diagonal.data()), 0);
        DeviceArray tiny_work;
        ASSERT_EQ(build_work_buffer(tiny_work, 1, 3, dtype_complex128, 0), 0);
        tiny_work.primary.count = 1;  // too few words for one group of four amplitudes
        ASSERT_EQ(apply_arbitrary_unitary(f->state, tiny_work, bits, 2, identity(4).data()), 0);
        EXPECT_GT(device_scratch_bytes(), 0u) << "the gate on the tiny work buffer used the block";
        // The source goes before its views, which keep its buffer until the last of them goes.
        const uint64_t state_bytes = uint64_t(3 * 16) << n;
        const uint64_t with_views = held_device_bytes();
        const uint64_t work_bytes = f->work.device_bytes();
        f.reset();
        EXPECT_EQ(held_device_bytes(), with_views - work_bytes);
        row.reset();
        picked.reset();
        EXPECT_EQ(held_device_bytes(), with_views - work_bytes) << "the strided view still holds the rows";
        strided.reset();
        EXPECT_EQ(held_device_bytes(), with_views - work_bytes - state_bytes);
    }
    // The scratch block went with the last buffer.
    EXPECT_EQ(device_scratch_bytes(), 0u);
    EXPECT_EQ(held_device_bytes(), before);
}

// The scratch block stays while any buffer lives (a view's memory outlives its state), and goes with the
// last: what the engine held returns to what it held before.
TEST(DeviceMemory, TheScratchBlockGoesWithTheLastBuffer) {
    release_device_scratch();
    const uint64_t before = held_device_bytes();
    auto f = std::make_unique<Fixture>(3, 2);
    auto view = std::make_unique<DeviceArray>();
    begin_view(f->state, *view);
    select_row(f->state, *view, 1);
    auto tiny_work = std::make_unique<DeviceArray>();
    ASSERT_EQ(build_work_buffer(*tiny_work, 1, 2, dtype_complex128, 0), 0);
    tiny_work->primary.count = 1;  // too few words for the matrix: the gate takes the block
    const auto identity = std::vector<Coeff>{{1, 0}, {0, 0}, {0, 0}, {1, 0}};
    const int64_t bit[] = {0};
    ASSERT_EQ(apply_arbitrary_unitary(f->state, *tiny_work, bit, 1, identity.data()), 0);
    const uint64_t block = device_scratch_bytes();
    ASSERT_GT(block, 0u);
    tiny_work.reset();
    f.reset();
    EXPECT_EQ(device_scratch_bytes(), block) << "the view still holds the state's buffer";
    view.reset();
    EXPECT_EQ(device_scratch_bytes(), 0u);
    EXPECT_EQ(held_device_bytes(), before);
}

// What the backend counts for one allocation of `bytes` (it rounds to its granularity).
uint64_t accounted(uint64_t bytes) {
    const uint64_t before = held_device_bytes();
    ArrayView v;
    EXPECT_EQ(allocate_view(v, int64_t(bytes), 0, 1, dtype_uint8), 0);
    return held_device_bytes() - before;
}

struct RefusedCase {
    const char* name;
    uint64_t allowed;  // device bytes the operation may still get
    ErrorCode (*run)(Fixture&);
    int n = 3;
};

std::vector<Coeff> identity(int64_t dim) {
    std::vector<Coeff> m(size_t(dim * dim), Coeff{0, 0});
    for (int64_t i = 0; i < dim; ++i) m[size_t(i * dim + i)] = {1, 0};
    return m;
}

const int64_t two_bits[] = {0, 2};
const int64_t six_bits[] = {5, 1, 0, 3, 2, 4};

TEST(DeviceMemory, RefusedAllocationsAnswerTheRuntimeCodeAndLeaveTheInputs) {
    const uint64_t six_qubit_matrix_bytes = accounted(16 << 12);
    const RefusedCase cases[] = {
        {"zero state", 0, [](Fixture&) { DeviceArray s; return create_zero_state(s, 3, 2, dtype_complex128); }},
        {"work buffer", 0, [](Fixture&) { DeviceArray w; return build_work_buffer(w, 3, 2, dtype_complex64, 0); }},
        {"work buffer row words", accounted(8 * work_buffer_words(3, 2, dtype_complex64, 0)), [](Fixture&) {
             DeviceArray w;
             return build_work_buffer(w, 3, 2, dtype_complex64, 0);
         }},
        {"copy", 0, [](Fixture& f) { DeviceArray out; return copy_state(f.state, f.work, out); }},
        {"stack", 0, [](Fixture& f) {
             const DeviceArray* items[] = {&f.state};
             DeviceArray out;
             return stack_states(items, 1, 2, dtype_complex128, f.work, out);
         }},
        {"add qubits", 0, [](Fixture& f) { DeviceArray out; return add_qubits(f.state, f.work, 2, 1, out); }},
        {"diagonal beyond the work buffer", 0, [](Fixture& f) {
             f.work.primary.count = 1;  // too few words for the diagonal: it goes to the scratch block
             const std::vector<Coeff> d(4, Coeff{0, 1});
             return apply_arbitrary_diagonal(f.state, f.work, two_bits, 2, d.data());
         }},
        {"unitary matrix beyond the work buffer", 0, [](Fixture& f) {
             return apply_arbitrary_unitary(f.state, f.work, two_bits, 2, identity(4).data());
         }},
        {"unitary matrix and staged groups beyond the work buffer", six_qubit_matrix_bytes, [](Fixture& f) {
             f.work.primary.count = 1;  // too few words for a block's slots: one block holds them and the matrix
             return apply_arbitrary_unitary(f.state, f.work, six_bits, 6, identity(64).data(), true);
         }, 6},
        {"prepared amplitudes temporary", 0, [](Fixture& f) {
             f.work.primary.count = 1;  // too small for the amplitudes: they go to a temporary
             QubitStateRoom room;
             return reserve_qubit_state(f.work, 3, room);
         }},
    };
    for (const RefusedCase& c : cases) {
        release_device_scratch();  // a block left by an earlier case would serve the gates
        Fixture f(c.n, 2);
        const auto before = f.read();
        const uint64_t held = held_device_bytes();
        ErrorCode code;
        {
            AllocationCap cap(c.allowed);
            code = c.run(f);
        }
        EXPECT_EQ(code, rt::error_memory_allocation) << c.name;
        EXPECT_EQ(held_device_bytes(), held) << c.name << ": a refused operation keeps nothing";
        EXPECT_TRUE(same(f.read(), before)) << c.name << ": the state is untouched";
        Fixture g(c.n, 2);
        EXPECT_EQ(c.run(g), 0) << c.name << ": without the cap it works";
    }
    release_device_scratch();
}

// 初始化_方法_内核 reserves the amplitudes' room first: once it has, the reset and the insert need no
// further device memory, so a refusal can only come before the state changes.
TEST(DeviceMemory, ResetAndInsertNeedNothingBeyondTheReservedRoom) {
    const int n = 4;
    Fixture f(n, 1);  // its work buffer is too small for 2^n amplitudes
    std::vector<kd::complex128> v(size_t(1) << n);
    for (size_t j = 0; j < v.size(); ++j) v[j] = {0.25 * std::cos(double(j)), 0.25 * std::sin(double(j))};
    const uint64_t held = held_device_bytes();
    QubitStateRoom room;
    ASSERT_EQ(reserve_qubit_state(f.work, n, room), 0);
    ASSERT_GT(held_device_bytes(), held) << "the amplitudes need a temporary";
    const int64_t qubits[] = {0, 1, 2, 3};
    {
        AllocationCap cap(0);
        ASSERT_EQ(reset_qubits(f.state, f.work, qubits, n, 1, 0), 0);
        ASSERT_EQ(insert_qubit_state(f.state, f.work, room, qubits, n, v.data()), 0);
    }
    // Every amplitude is v times the unit phase the reset kept.
    const auto out = f.read();
    const double a_re = (out[0].re * v[0].re + out[0].im * v[0].im) / 0.0625;
    const double a_im = (out[0].im * v[0].re - out[0].re * v[0].im) / 0.0625;
    EXPECT_NEAR(a_re * a_re + a_im * a_im, 1, 1e-12);
    for (size_t j = 0; j < v.size(); ++j) {
        EXPECT_NEAR(out[j].re, v[j].re * a_re - v[j].im * a_im, 1e-12) << j;
        EXPECT_NEAR(out[j].im, v[j].im * a_re + v[j].re * a_im, 1e-12) << j;
    }
}

}  // namespace
