// One step of a gate as an update of amplitude groups, the form in which a gate joins a tile: the same
// steps, in the same order and with the same arithmetic (gate_math), as its stand-alone kernels.
#pragma once
#include <cstdint>
#include <vector>

#include "gates/gate_types.hpp"

enum class UpdateKind : uint8_t {
    pair_matrix,   // every group: (s[z | a], s[z | b]) <- m (s[z | a], s[z | b])
    member_phase,  // every group: s[z | a] *= phase
    member_swap,   // every group: s[z | a] <-> s[z | b]
    parity_phase,  // every amplitude: s[i] *= (popcount(i & select) == 1 ? odd : phase)
};

// Masks are index bits; a group is the amplitudes z | x with z & group == 0 and x ⊆ group.
struct TileUpdate {
    UpdateKind kind;
    uint64_t group = 0, a = 0, b = 0;
    uint64_t select = 0;
    Matrix2x2 m{};
    Coeff phase{}, odd{};

    uint64_t touched() const { return group | select; }
};

// Where a gate operation puts its steps when it joins a tile instead of running. An operation whose
// steps have no tile form (Pauli rotations, dense diagonals and unitaries) marks itself refused.
struct TileRecorder {
    std::vector<TileUpdate> updates;
    bool refused = false;
    void clear() {
        updates.clear();
        refused = false;
    }
};
