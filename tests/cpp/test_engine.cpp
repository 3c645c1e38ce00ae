// The engine layer driven from C++ alone, one call of each family on a state held whole: what each call
// runs, and that a failed read (the caller's first failure) is the call's code and writes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "device/work_buffer.hpp"
#include "engine/gates.hpp"
#include "engine/layout.hpp"
#include "engine/measure.hpp"
#include "platform/runtime.hpp"
#include "state/create.hpp"
#include "state/readback.hpp"

namespace {

using kd::complex128;

const double half = std::sqrt(0.5);

PositionList one_qubit(int64_t q) {
    PositionList p;
    p.count = -1;
    p.value = q;
    p.positions.resize(1);
    p.positions[0] = q;
    return p;
}

GateArgs hadamard(int64_t q) {
    GateArgs a;
    a.q[0] = one_qubit(q);
    return a;
}

GateArgs cx(int64_t control, int64_t target) {
    GateArgs a;
    a.q[0] = one_qubit(control);
    a.q[1] = one_qubit(target);
    a.value[0] = 1;
    return a;
}

// Two qubits in |00> (default bit order: qubit 0 is the high index bit) and a work buffer for them.
struct TwoQubits {
    DeviceArray state, work;
    TwoQubits() {
        state.kind = kind_vector;
        EXPECT_EQ(build_work_buffer(work, 2, 1, dtype_complex128, 0), 0);
        EXPECT_EQ(create_zero_state(state, 2, 1, dtype_complex128), 0);
    }
    std::vector<complex128> amplitudes() const {
        std::vector<complex128> out(4);
        EXPECT_EQ(read_state(state, out.data()), 0);
        return out;
    }
    void set(const std::vector<complex128>& a) {
        ASSERT_EQ(rt::copy(state.primary.data, a.data(), a.size() * sizeof(complex128), rt::CopyKind::host_to_device), 0);
    }
    ErrorCode gate(GateId id, GateArgs args, ErrorCode read = code::ok) {
        return engine::apply_gate(state, work, int64_t(id), find_gate(int64_t(id)), args, read);
    }
    // (|00> + |11>) / sqrt 2 through the circuit entry.
    engine::CircuitOutcome bell() {
        GateSequence s;
        s.append(*find_gate(int64_t(GateId::h)), hadamard(0));
        s.append(*find_gate(int64_t(GateId::cx)), cx(0, 1));
        return engine::run_circuit(state, work, s, 2, -1, code::ok, nullptr);
    }
};

void expect_amplitudes(const std::vector<complex128>& got, const std::vector<double>& re) {
    for (size_t i = 0; i < re.size(); ++i) {
        EXPECT_NEAR(got[i].re, re[i], 1e-15) << i;
        EXPECT_EQ(got[i].im, 0.0) << i;
    }
}

TEST(EngineGates, AGateRunsItsOperationAndAFailedReadWritesNothing) {
    TwoQubits s;
    EXPECT_EQ(s.gate(GateId::h, hadamard(0), code::bad_value), code::bad_value);
    expect_amplitudes(s.amplitudes(), {1, 0, 0, 0});
    GateArgs none;
    EXPECT_EQ(engine::apply_gate(s.state, s.work, -1, nullptr, none, code::unsuitable_arrays), code::unsuitable_arrays);
    ASSERT_EQ(s.gate(GateId::h, hadamard(0)), code::ok);
    expect_amplitudes(s.amplitudes(), {half, 0, half, 0});
}

TEST(EngineCircuit, RunsEveryGateOrNamesTheItemThatFailedToRead) {
    TwoQubits s;
    GateSequence read_before_failure;
    read_before_failure.append(*find_gate(int64_t(GateId::h)), hadamard(0));
    const engine::CircuitOutcome failed =
        engine::run_circuit(s.state, s.work, read_before_failure, 3, 1, code::repeated_entry, nullptr);
    EXPECT_EQ(failed.code, code::repeated_entry);
    EXPECT_EQ(failed.at, 1);
    const engine::CircuitOutcome not_a_list =
        engine::run_circuit(s.state, s.work, GateSequence(), -1, -1, code::bad_value, nullptr);
    EXPECT_EQ(not_a_list.code, code::bad_value);
    EXPECT_EQ(not_a_list.at, -1);
    expect_amplitudes(s.amplitudes(), {1, 0, 0, 0});

    size_t sweeps = 0;
    const engine::CircuitOutcome counted =
        engine::run_circuit(s.state, s.work, read_before_failure, 1, -1, code::ok, &sweeps);
    EXPECT_EQ(counted.code, code::ok);
    EXPECT_EQ(counted.at, int64_t(sweeps));
    EXPECT_GE(sweeps, size_t(1));
    expect_amplitudes(s.amplitudes(), {1, 0, 0, 0});  // counting leaves the state as it is

    const engine::CircuitOutcome run = s.bell();
    EXPECT_EQ(run.code, code::ok);
    EXPECT_EQ(run.at, 2);
    expect_amplitudes(s.amplitudes(), {half, 0, 0, half});
}

TEST(EngineProbabilities, OfAllQubitsAndOfOne) {
    TwoQubits s;
    ASSERT_EQ(s.bell().code, code::ok);
    std::vector<double> all(4), first(2);
    ASSERT_EQ(engine::probabilities(s.state, s.work, nullptr, 2, code::ok, all.data()), code::ok);
    EXPECT_NEAR(all[0], 0.5, 1e-15);
    EXPECT_EQ(all[1], 0.0);
    EXPECT_EQ(all[2], 0.0);
    EXPECT_NEAR(all[3], 0.5, 1e-15);
    const int64_t qubit[1] = {1};
    ASSERT_EQ(engine::probabilities(s.state, s.work, qubit, 1, code::ok, first.data()), code::ok);
    EXPECT_NEAR(first[0], 0.5, 1e-15);
    EXPECT_NEAR(first[1], 0.5, 1e-15);
    EXPECT_EQ(engine::probabilities(s.state, s.work, nullptr, 2, code::empty_qubits, nullptr), code::empty_qubits);
}

TEST(EngineSampling, BothQubitsOfABellStateAgreeInEveryShot) {
    TwoQubits s;
    ASSERT_EQ(s.bell().code, code::ok);
    QubitList both;
    both.entries[0] = 0;
    both.entries[1] = 1;
    std::vector<uint64_t> shots(64, 99);
    ASSERT_EQ(engine::sample(s.state, s.work, both, 2, shots.size(), 0, code::ok, shots.data()), code::ok);
    int ones = 0;
    for (uint64_t o : shots) {
        EXPECT_TRUE(o == 0 || o == 3) << o;
        ones += o == 3;
    }
    EXPECT_GT(ones, 0);
    EXPECT_LT(ones, 64);
    EXPECT_EQ(engine::sample(s.state, s.work, both, 2, 1, 0, code::shots_overflow, nullptr), code::shots_overflow);
}

TEST(EngineCollapse, LeavesTheBasisStateItDrew) {
    TwoQubits s;
    ASSERT_EQ(s.bell().code, code::ok);
    uint64_t outcome = 99;
    ASSERT_EQ(engine::collapse(s.state, s.work, QubitList{}, 0, 0, code::ok, &outcome), code::ok);
    ASSERT_TRUE(outcome == 0 || outcome == 3) << outcome;
    std::vector<double> expected(4, 0.0);
    expected[outcome] = 1;
    expect_amplitudes(s.amplitudes(), expected);
}

TEST(EngineLayout, ReversesTheQubitsAndNormalisesTheRow) {
    TwoQubits s;
    s.set({{0.5, 0}, {1, 0}, {1.5, 0}, {2, 0}});
    EXPECT_EQ(engine::permute(s.state, s.work, nullptr, code::length_mismatch), code::length_mismatch);
    ASSERT_EQ(engine::permute(s.state, s.work, nullptr, code::ok), code::ok);
    expect_amplitudes(s.amplitudes(), {0.5, 1.5, 1, 2});
    uint8_t flag = 7;
    ASSERT_EQ(engine::normalize(s.state, s.work, true, code::ok, &flag), code::ok);
    double norm = 0;
    ASSERT_EQ(engine::row_sums(s.state, s.work, false, 0, code::ok, &norm), code::ok);
    EXPECT_NEAR(norm, 1, 1e-15);
    s.set({{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    EXPECT_EQ(engine::normalize(s.state, s.work, true, code::ok, &flag), code::not_normalisable);
    EXPECT_EQ(flag, 1);
}

}  // namespace
