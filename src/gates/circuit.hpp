// Running a checked gate sequence: consecutive gates whose steps fit one tile of index bits run together
// in one sweep of the state (tile_kernel), each with exactly its own arithmetic; the others run alone.
#pragma once
#include <cstddef>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error_code.hpp"
#include "device/device_array.hpp"
#include "gates/gate_sequence.hpp"
#include "gates/tile_update.hpp"

// Tile sizes in index bits: the amplitudes of a tile fit a block's shared memory (32 KiB; 34 KiB with the
// bank pad of the cuda backend, within its 48 KiB).
inline constexpr int tile_bits_complex128 = 11;
inline constexpr int tile_bits_complex64 = 12;
// The lowest index bits every tile holds, so that a tile loads and stores contiguous runs.
inline constexpr int tile_low_bits = 5;

// The most steps one tiled group takes (host memory while it is planned, scratch while it runs): a longer
// run of gates that fit one tile is cut into groups of at most this many steps.
inline constexpr size_t max_group_steps = size_t(1) << 12;

// A planned run: gates [first, first + count), together in one tile over `bits` (tiled), or one gate alone;
// `steps` of their tile steps.
struct CircuitGroup {
    size_t first = 0, count = 0;
    uint64_t bits = 0;
    bool tiled = false;
    size_t steps = 0;
};

// A gate for the planner: the index bits its steps need in a tile (see TileUpdate), whether it has a
// tile form, and how many steps it has.
struct GateFootprint {
    uint64_t bits = 0;
    bool tiles = false;
    size_t steps = 0;
};

// Cuts the gates, in order and as they come, into groups whose bits together with the lowest `low` bits
// fit `tile` bits and whose steps are at most max_group_steps; a gate without a tile form, or wider than
// a tile, is a group of its own. add() and finish() hand each group to emit(group) as it closes: a group
// ends before the gate that closes it.
class CircuitPlanner {
public:
    CircuitPlanner(int n, int tile, int low)
        : t_(std::min(n, tile)), low_bits_((uint64_t(1) << std::min(n, std::min(low, t_))) - 1) {}

    // Steps of the open group.
    size_t open_steps() const { return open_.steps; }

    template <class Emit>
    ErrorCode add(size_t i, const GateFootprint& g, Emit&& emit) {
        if (!g.tiles || std::popcount(g.bits | low_bits_) > t_) {
            if (ErrorCode e = finish(emit)) return e;
            return emit(CircuitGroup{i, 1, g.bits, false, g.steps});
        }
        if (open_.count > 0 && (std::popcount(open_.bits | g.bits) > t_ || open_.steps + g.steps > max_group_steps)) {
            if (ErrorCode e = finish(emit)) return e;
        }
        if (open_.count == 0) open_ = {i, 0, low_bits_, true, 0};
        open_.bits |= g.bits;
        open_.steps += g.steps;
        ++open_.count;
        return code::ok;
    }
    template <class Emit>
    ErrorCode finish(Emit&& emit) {
        if (open_.count == 0) return code::ok;
        const CircuitGroup closed = open_;
        open_ = CircuitGroup{};
        return emit(closed);
    }

private:
    int t_;
    uint64_t low_bits_;
    CircuitGroup open_;
};

// The groups of a whole list at once.
std::vector<CircuitGroup> plan_circuit(std::span<const GateFootprint> gates, int n, int tile, int low);

// What running gates [first, size) of a sequence takes, found by planning them without running them: the
// scratch block and host staging (the most any of its groups takes), the steps held at once while it
// plans as it runs, and the sweeps of the state it makes.
struct SequencePlan {
    UploadNeeds upload;
    size_t held_steps = 0;
    size_t sweeps = 0;
};

// Plans gates [first, size) of the sequence, the state left as it is. A gate that fails to record gives
// its index as stopped_at.
ErrorCode plan_gate_sequence(DeviceArray& state, const DeviceArray& work, const GateSequence& gates, size_t first,
                             SequencePlan& plan, size_t& stopped_at);

// Runs gates [first, size) as planned, the plan's upload reserved by the caller (a Reservation) before
// it: nothing else it takes can be refused (its steps' room is taken before the first write). On a
// failure, stopped_at is the index of the gate (or of the first gate of the group) that failed or was
// not reached, and the state holds the gates before it. At a group boundary with an interrupt pending
// (core/interrupt.hpp) it stops with code::interrupted.
ErrorCode run_planned_sequence(DeviceArray& state, const DeviceArray& work, const GateSequence& gates, size_t first,
                               const SequencePlan& plan, size_t& stopped_at);

// Plans, reserves and runs the whole sequence: a resource failure comes before the first write.
ErrorCode run_gate_sequence(DeviceArray& state, const DeviceArray& work, const GateSequence& gates, size_t& stopped_at);
