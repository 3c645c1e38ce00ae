// Running a checked gate sequence: consecutive gates whose steps fit one tile of index bits run together
// in one sweep of the state (tile_kernel), each with exactly its own arithmetic; the others run alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "device/device_array.hpp"
#include "gates/gate_sequence.hpp"
#include "gates/tile_update.hpp"

// Tile sizes in index bits: the amplitudes of a tile fit a block's shared memory (32 KiB; 34 KiB with the
// bank pad of the cuda backend, within its 48 KiB).
inline constexpr int tile_bits_complex128 = 11;
inline constexpr int tile_bits_complex64 = 12;
// The lowest index bits every tile holds, so that a tile loads and stores contiguous runs.
inline constexpr int tile_low_bits = 5;

// A planned run: gates [first, first + count), together in one tile over `bits` (tiled), or one gate alone.
struct CircuitGroup {
    size_t first = 0, count = 0;
    uint64_t bits = 0;
    bool tiled = false;
};

// A gate for the planner: the index bits its steps need in a tile (see TileUpdate), and whether it has a
// tile form.
struct GateFootprint {
    uint64_t bits = 0;
    bool tiles = false;
};

// Cuts the gates, in order, into groups whose bits together with the lowest `low` bits fit `tile` bits;
// a gate without a tile form, or wider than a tile, is a group of its own.
std::vector<CircuitGroup> plan_circuit(std::span<const GateFootprint> gates, int n, int tile, int low);

// Runs the sequence on the state. On a runtime failure, failed_at is the index of the gate (or of the
// first gate of the group) that failed; the state then holds the gates before it. With sweeps_only, the
// state is left as it is and *sweeps_only counts the sweeps of the state the run would make.
ErrorCode run_gate_sequence(DeviceArray& state, const DeviceArray& work, const GateSequence& gates,
                            size_t& failed_at, size_t* sweeps_only = nullptr);
