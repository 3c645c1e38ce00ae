// The gate catalogue: every ID has one row whose tuple length and name the module publishes, and a gate
// applies from C++ through its row with no Python involved.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "device/work_buffer.hpp"
#include "gate_args_for_tests.hpp"
#include "gates/gate_table.hpp"
#include "state/create.hpp"
#include "state/readback.hpp"

namespace {

struct TwoQubits {
    DeviceArray state, work;
    explicit TwoQubits(bool default_order) {
        state.kind = kind_vector;
        work.kind = kind_work;
        EXPECT_EQ(build_work_buffer(work, 2, 1, dtype_complex128, 0), 0);
        EXPECT_EQ(create_zero_state(state, 2, 1, dtype_complex128), 0);
        state.default_order = default_order;
    }
    ErrorCode apply(GateId id, GateArgs args) {
        const GateSpec* g = find_gate(int64_t(id));
        return g->apply(*g, state, work, args, nullptr);
    }
    std::vector<kd::complex128> amplitudes() const {
        std::vector<kd::complex128> out(4);
        EXPECT_EQ(read_state(state, out.data()), 0);
        return out;
    }
};

TEST(GateTable, EveryIdHasOneRowAndOnlyTheLastTwoAreUnnamed) {
    ASSERT_EQ(gate_table().size(), size_t(gate_count));
    for (int id = 0; id < gate_count; ++id) {
        const GateSpec* g = find_gate(id);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(int(g->id), id);
        EXPECT_GE(g->tuple_length, 1);
        EXPECT_EQ(g->name == nullptr, id >= 51) << id;
    }
    EXPECT_EQ(find_gate(-1), nullptr);
    EXPECT_EQ(find_gate(gate_count), nullptr);
}

// H on qubit 0 then CX (0 -> 1) gives (|00> + |11>)/sqrt 2 in either bit order; X on qubit 0 alone shows
// where each order puts qubit 0.
TEST(GateTable, GatesApplyFromCxxInEitherBitOrder) {
    for (bool default_order : {true, false}) {
        TwoQubits s(default_order);
        GateArgs h;
        h.q[0] = one_qubit(0);
        ASSERT_EQ(s.apply(GateId::h, h), 0);
        GateArgs cx;
        cx.q[0] = one_qubit(0);
        cx.q[1] = one_qubit(1);
        cx.value[0] = 1;
        ASSERT_EQ(s.apply(GateId::cx, cx), 0);
        const auto a = s.amplitudes();
        EXPECT_NEAR(a[0].re, std::sqrt(0.5), 1e-15);
        EXPECT_NEAR(a[3].re, std::sqrt(0.5), 1e-15);
        EXPECT_EQ(a[1].re, 0.0);
        EXPECT_EQ(a[2].re, 0.0);

        TwoQubits x(default_order);
        ASSERT_EQ(x.apply(GateId::x, h), 0);
        EXPECT_EQ(x.amplitudes()[default_order ? 2 : 1].re, 1.0);
    }
}

}  // namespace
