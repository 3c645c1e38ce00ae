// The engine layer driven from C++ alone, one call of each family on a state held whole: what each call
// runs, and that a failed read (the caller's first failure) is the call's code and writes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "device/work_buffer.hpp"
#include "engine/gates.hpp"
#include "engine/layout.hpp"
#include "engine/measure.hpp"
#include "engine/state.hpp"
#include "engine/views.hpp"
#include "gate_args_for_tests.hpp"
#include "platform/runtime.hpp"
#include "state/create.hpp"
#include "state/readback.hpp"

namespace {

using kd::complex128;

// The amplitude an h gate gives both outcomes of a qubit in |0>. Its square is 0.5, the
// probability the Bell state tests expect.
const double half = std::sqrt(0.5);

GateArgs one_target(int64_t q) {
    GateArgs a;
    a.q[0] = one_qubit(q);
    return a;
}

// Slot order matters: q[0] takes the control and q[1] the target. On two qubits, cx(0, 1) moves
// the amplitude at index 2 (|10>) to index 3 (|11>).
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
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
    // cannot be used in a constructor. A failed build is therefore reported but the test body
    // still runs.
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
    // Copies host memory straight into the state's buffer, past the engine, so `a` must hold
    // exactly the four amplitudes of this state. They need not be normalised. The ASSERT leaves
    // this helper alone; the calling test goes on.
    void set(const std::vector<complex128>& a) {
        ASSERT_EQ(rt::copy(state.primary.data, a.data(), a.size() * sizeof(complex128), rt::CopyKind::host_to_device), 0);
    }
    // `read` stands for the caller's result of reading its own arguments. The default means they
    // were read without error; any other code must come back unchanged, with the gate not run.
    ErrorCode gate(GateId id, GateArgs args, ErrorCode read = code::ok) {
        return engine::apply_gate(state, work, int64_t(id), find_gate(int64_t(id)), args, read);
    }
    // (|00> + |11>) / sqrt 2 through the circuit entry.
    engine::CircuitOutcome bell() {
        // From |00>, h on qubit 0 gives amplitudes at indices 0 and 2, then cx moves index 2 to
        // index 3. The order of the two appends is the order of the circuit.
        GateSequence s;
        s.append(*find_gate(int64_t(GateId::h)), one_target(0));
        s.append(*find_gate(int64_t(GateId::cx)), cx(0, 1));
        // 2 is the number of items given, -1 says that no item failed to read, and the null last
        // argument asks for a run instead of a count of sweeps.
        return engine::run_circuit(state, work, s, 2, -1, code::ok, nullptr);
    }
};

// The length of `re` sets how many entries are compared, so `got` must be at least as long. Real
// parts may differ by rounding; imaginary parts must be exactly zero, which holds for the
// real-valued gates and inputs used here.
void expect_amplitudes(const std::vector<complex128>& got, const std::vector<double>& re) {
    for (size_t i = 0; i < re.size(); ++i) {
        EXPECT_NEAR(got[i].re, re[i], 1e-15) << i;
        EXPECT_EQ(got[i].im, 0.0) << i;
    }
}

TEST(EngineGates, AGateRunsItsOperationAndAFailedReadWritesNothing) {
    TwoQubits s;
    // The gate and its target are valid, so the read code is the one thing that can stop this
    // call. Had h run, index 0 would hold 0.707 instead of 1.
    EXPECT_EQ(s.gate(GateId::h, one_target(0), code::bad_value), code::bad_value);
    expect_amplitudes(s.amplitudes(), {1, 0, 0, 0});
    GateArgs none;
    // The read code also wins when there is no gate at all: id -1 with a null gate pointer.
    EXPECT_EQ(engine::apply_gate(s.state, s.work, -1, nullptr, none, code::unsuitable_arrays), code::unsuitable_arrays);
    ASSERT_EQ(s.gate(GateId::h, one_target(0)), code::ok);
    expect_amplitudes(s.amplitudes(), {half, 0, half, 0});
}

TEST(EngineCircuit, RunsEveryGateOrNamesTheItemThatFailedToRead) {
    TwoQubits s;
    GateSequence read_before_failure;
    read_before_failure.append(*find_gate(int64_t(GateId::h)), one_target(0));
    // Three items were given and item 1 failed, so the sequence holds just item 0. That h must not
    // run either, which the amplitude check below confirms.
    const engine::CircuitOutcome failed =
        engine::run_circuit(s.state, s.work, read_before_failure, 3, 1, code::repeated_entry, nullptr);
    EXPECT_EQ(failed.code, code::repeated_entry);
    EXPECT_EQ(failed.at, 1);
    // A count of -1 with no item index is a failure of the list as a whole, so `at` stays -1.
    const engine::CircuitOutcome not_a_list =
        engine::run_circuit(s.state, s.work, GateSequence(), -1, -1, code::bad_value, nullptr);
    EXPECT_EQ(not_a_list.code, code::bad_value);
    EXPECT_EQ(not_a_list.at, -1);
    expect_amplitudes(s.amplitudes(), {1, 0, 0, 0});

    size_t sweeps = 0;
    // A non-null sweep pointer turns the call into a count, and `at` then carries that same count.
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
    // Summing over qubit 0 leaves qubit 1: outcome 0 collects indices 0 and 2 (0.5 + 0), outcome 1
    // collects indices 1 and 3 (0 + 0.5).
    const int64_t qubit[1] = {1};
    ASSERT_EQ(engine::probabilities(s.state, s.work, qubit, 1, code::ok, first.data()), code::ok);
    EXPECT_NEAR(first[0], 0.5, 1e-15);
    EXPECT_NEAR(first[1], 0.5, 1e-15);
    // The null output is acceptable because a failed read returns before any result is written.
    EXPECT_EQ(engine::probabilities(s.state, s.work, nullptr, 2, code::empty_qubits, nullptr), code::empty_qubits);
}

TEST(EngineSampling, BothQubitsOfABellStateAgreeInEveryShot) {
    TwoQubits s;
    ASSERT_EQ(s.bell().code, code::ok);
    QubitList both;
    both.entries[0] = 0;
    both.entries[1] = 1;
    // 99 is no possible outcome of two qubits, so a shot left unwritten fails the check in the
    // loop.
    std::vector<uint64_t> shots(64, 99);
    ASSERT_EQ(engine::sample(s.state, s.work, both, 2, shots.size(), 0, code::ok, shots.data()), code::ok);
    int ones = 0;
    for (uint64_t o : shots) {
        EXPECT_TRUE(o == 0 || o == 3) << o;
        ones += o == 3;
    }
    // Both outcomes must turn up. For fair independent draws, 64 equal shots have probability 2 *
    // 2^-64 = 2^-63.
    EXPECT_GT(ones, 0);
    EXPECT_LT(ones, 64);
    EXPECT_EQ(engine::sample(s.state, s.work, both, 2, 1, 0, code::shots_overflow, nullptr), code::shots_overflow);
}

TEST(EngineCollapse, LeavesTheBasisStateItDrew) {
    TwoQubits s;
    ASSERT_EQ(s.bell().code, code::ok);
    uint64_t outcome = 99;
    // With an empty list and count 0 the outcome is an index over both qubits, so it can address
    // the expected amplitudes directly.
    ASSERT_EQ(engine::collapse(s.state, s.work, QubitList{}, 0, 0, code::ok, &outcome), code::ok);
    // This must be an ASSERT: the outcome indexes a vector of four below, and the starting value
    // 99 would write past its end.
    ASSERT_TRUE(outcome == 0 || outcome == 3) << outcome;
    std::vector<double> expected(4, 0.0);
    expected[outcome] = 1;
    expect_amplitudes(s.amplitudes(), expected);
}

TEST(EngineLayout, ReversesTheQubitsAndNormalisesTheRow) {
    TwoQubits s;
    s.set({{0.5, 0}, {1, 0}, {1.5, 0}, {2, 0}});
    EXPECT_EQ(engine::permute(s.state, s.work, nullptr, code::length_mismatch), code::length_mismatch);
    // With no permutation given the qubit order is reversed, which swaps indices 1 (01) and 2
    // (10): {0.5, 1, 1.5, 2} becomes {0.5, 1.5, 1, 2}.
    ASSERT_EQ(engine::permute(s.state, s.work, nullptr, code::ok), code::ok);
    expect_amplitudes(s.amplitudes(), {0.5, 1.5, 1, 2});
    uint8_t flag = 7;
    // The squares add up to 0.25 + 2.25 + 1 + 4 = 7.5 beforehand, so the sum of 1 read below shows
    // that the row was really scaled.
    ASSERT_EQ(engine::normalize(s.state, s.work, true, code::ok, &flag), code::ok);
    double norm = 0;
    ASSERT_EQ(engine::row_sums(s.state, s.work, false, 0, code::ok, &norm), code::ok);
    EXPECT_NEAR(norm, 1, 1e-15);
    // An all-zero row has no norm to divide by. The call answers with its own code and sets the
    // flag of the row at fault; one byte is enough for this single row.
    s.set({{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    EXPECT_EQ(engine::normalize(s.state, s.work, true, code::ok, &flag), code::not_normalisable);
    EXPECT_EQ(flag, 1);
}

TEST(EngineState, MakesImportsAndReadsBackOrAnswersTheFailedCheckWithNoState) {
    const engine::NewState shape{2, 2, dtype_complex128, false, true};
    ASSERT_EQ(engine::check_new_state(shape), code::ok);
    EXPECT_EQ(engine::check_new_state({2, 2, dtype_complex128, true, true}), code::unsuitable_arrays);
    EXPECT_EQ(engine::check_new_state({2, int64_t(1) << 33, dtype_complex128, false, true}), code::allocation_refused);
    // `none` receives the result of the calls meant to fail and must still be null after them.
    std::unique_ptr<DeviceArray> work, zero, imported, none;
    ASSERT_EQ(engine::make_work_buffer(shape, 0, code::ok, work), code::ok);
    EXPECT_EQ(engine::create_state(shape, code::unsuitable_arrays, none), code::unsuitable_arrays);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(engine::create_state(shape, code::ok, zero), code::ok);
    // Two rows given back to front (a negative row stride) come in in logical order.
    const std::vector<complex128> host = {{5, 0}, {6, 0}, {7, 0}, {8, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    engine::HostAmplitudes rows;
    // Strides count elements, and data points at logical row 0, here host[4]. Row 1 then starts at
    // 4 + 1 * -4 = 0, so the rows read {1, 2, 3, 4} and {5, 6, 7, 8}.
    rows.data = host.data() + 4;
    rows.dtype = dtype_complex128;
    rows.ndim = 2;
    rows.shape[0] = 2;
    rows.shape[1] = 4;
    rows.stride[0] = -4;
    rows.stride[1] = 1;
    ASSERT_EQ(engine::import_state(shape, *work, rows, code::ok, imported), code::ok);
    std::vector<complex128> back(8);
    ASSERT_EQ(engine::read_amplitudes(*imported, code::ok, back.data()), code::ok);
    expect_amplitudes(back, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(engine::read_amplitudes(*zero, code::ok, back.data()), code::ok);
    // Both rows start in |00>, so the 1 appears at indices 0 and 4 of the eight amplitudes.
    expect_amplitudes(back, {1, 0, 0, 0, 1, 0, 0, 0});
    rows.stride[1] = 2;  // elements apart within a row
    EXPECT_EQ(engine::import_state(shape, *work, rows, code::ok, none), code::bad_array);
    EXPECT_EQ(none, nullptr);
}

TEST(EngineViews, ChoosesRowsSharesOnlyAFixedStrideAndSetsTheBitOrder) {
    const engine::NewState shape{1, 3, dtype_complex128, false, true};
    std::unique_ptr<DeviceArray> work, state, one, listed, twice;
    ASSERT_EQ(engine::make_work_buffer(shape, 0, code::ok, work), code::ok);
    ASSERT_EQ(engine::create_state(shape, code::ok, state), code::ok);
    engine::RowChoice choice;
    choice.first = 2;
    ASSERT_EQ(engine::select(*state, choice, code::ok, one), code::ok);
    EXPECT_EQ(one->kind, kind_vector);
    EXPECT_EQ(engine::select(*one, choice, code::ok, twice), code::bad_value) << "a kind-1 state has no rows";
    choice.form = engine::RowChoice::Form::listed;
    choice.rows = {2, 0, 1};  // at no fixed stride: through a row table
    ASSERT_EQ(engine::select(*state, choice, code::ok, listed), code::ok);
    EXPECT_EQ(listed->rows(), 3);
    choice.rows = {1, 1};
    EXPECT_EQ(engine::select(*state, choice, code::ok, twice), code::repeated_entry);
    // The rows still hold the repeated entry, yet the read code is the answer: it takes precedence
    // over checking the choice.
    EXPECT_EQ(engine::select(*state, choice, code::bad_value, twice), code::bad_value);
    EXPECT_EQ(twice, nullptr);

    EXPECT_EQ(engine::share(*one, false), engine::Unshared::none);
    EXPECT_EQ(engine::share(*listed, false), engine::Unshared::row_table);
    EXPECT_EQ(engine::share(*listed, true), engine::Unshared::none) << "a row-table view may be copied";
    // Permission to copy helps a row-table view but not a work buffer, which is refused either
    // way.
    EXPECT_EQ(engine::share(*work, true), engine::Unshared::work_buffer);

    EXPECT_EQ(engine::set_bit_order(*work, false), code::unsuitable_arrays);
    ASSERT_EQ(engine::set_bit_order(*state, false), code::ok);
    EXPECT_FALSE(state->default_order);
}

TEST(EngineDensity, ElementsOfABellStateAndAFailedReadWritesNothing) {
    TwoQubits s;
    ASSERT_EQ(s.bell().code, code::ok);
    // Pairs are taken entry by entry: (0, 3) gives half * half = 0.5, and (3, 1) gives half * 0 =
    // 0.
    const int64_t i[2] = {0, 3}, j[2] = {3, 1};
    std::vector<complex128> rho(2, complex128{9, 9});
    EXPECT_EQ(engine::density(s.state, s.work, i, j, 2, code::length_mismatch, rho.data()), code::length_mismatch);
    EXPECT_EQ(rho[0].re, 9.0);
    ASSERT_EQ(engine::density(s.state, s.work, i, j, 2, code::ok, rho.data()), code::ok);
    expect_amplitudes(rho, {0.5, 0});
}

// One new qubit at position 0 of the default order is the new top index bit: |01> becomes |001>.
TEST(EngineLayout, AddsQubitsAtThePositionGiven) {
    TwoQubits s;
    ASSERT_EQ(s.gate(GateId::x, one_target(1)), code::ok);
    // 61 more qubits on top of 2 would make 63, which the check refuses before any state is made.
    EXPECT_EQ(engine::check_add_qubits(s.state, s.work, 61), code::unsuitable_arrays);
    ASSERT_EQ(engine::check_add_qubits(s.state, s.work, 1), code::ok);
    std::unique_ptr<DeviceArray> wide;
    // The widened state is a new array in `wide`. Index 1 stays index 1; a qubit added after the
    // last one would have moved it to index 2 (|010>).
    ASSERT_EQ(engine::add_qubits(s.state, s.work, 1, 0, code::ok, wide), code::ok);
    ASSERT_EQ(wide->qubits(), 3);
    std::vector<complex128> out(8);
    ASSERT_EQ(engine::read_amplitudes(*wide, code::ok, out.data()), code::ok);
    expect_amplitudes(out, {0, 1, 0, 0, 0, 0, 0, 0});
}

}  // namespace
