// One step of a gate as an update of amplitude groups, the form in which a gate joins a tile: the same
// steps, in the same order and with the same arithmetic (gate_math, element_math), as its stand-alone
// kernels.
#pragma once
#include <cstdint>
#include <vector>

#include "device/scratch.hpp"
#include "gates/gate_types.hpp"

enum class UpdateKind : uint8_t {
    pair_matrix,   // every group: (s[z | a], s[z | b]) <- m (s[z | a], s[z | b])
    member_phase,  // every group: s[z | a] *= phase
    member_swap,   // every group: s[z | a] <-> s[z | b]
    parity_phase,  // every amplitude: s[i] *= (popcount(i & select) == 1 ? odd : phase)
};

// Masks are index bits; a group is the amplitudes z | x with z & group == 0 and x ⊆ group.
//
// Only the bits that the members of a group differ in and that the update moves between them (a ^ b of
// a pair or swap) need to lie in a tile: a tile fixes every other index bit, so a control or phase bit
// outside it is a condition the whole tile meets or not. A tile keeps those bits as outer_mask: a
// group update applies where the tile's outer bits read outer_value; a parity phase counts them in.
struct TileUpdate {
    UpdateKind kind;
    uint64_t group = 0, a = 0, b = 0;
    uint64_t select = 0;
    Matrix2x2 m{};
    Coeff phase{}, odd{};
    uint64_t outer_mask = 0, outer_value = 0;  // set where a tile takes the update

    // The index bits a tile must hold for this update.
    uint64_t inside() const {
        return kind == UpdateKind::pair_matrix || kind == UpdateKind::member_swap ? a ^ b : 0;
    }
};

// Where a gate operation puts its steps when it joins a tile instead of running (only a gate whose form
// has a tile form is recorded: Pauli rotations, dense diagonals and unitaries run on their own).
struct TileRecorder {
    std::vector<TileUpdate> updates;
    void clear() { updates.clear(); }
};
