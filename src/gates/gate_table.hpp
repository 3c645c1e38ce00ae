// The gate catalogue: every gate kind's ID, module constant, parameter-tuple length, the form in which its
// tuple is read, and the operation it runs on plain C++ arguments. A new kind is one row plus its operation.
#pragma once
#include <cstdint>
#include <span>

#include "core/error_code.hpp"
#include "device/device_array.hpp"
#include "gates/gate_args.hpp"

enum class GateId : uint8_t {
    i, x, y, z, h, s, sdg, t, tdg, rx, ry, rz, p, u, U,                  // 0-14: one target
    cx, cy, cz, ch, cs, csdg, crx, cry, crz, cp, cu, cU, swap,          // 15-27: two qubits
    rzz, rxx, ryy,                                                      // 28-30
    subspace_rx, subspace_ry, subspace_rz, subspace_u, subspace_U,      // 31-35: a subspace of two qubits
    ccx, ccz, ccp, cswap,                                               // 36-39: three qubits
    multi_cx, multi_cz, multi_cp,                                       // 40-42: a list of qubits
    list_subspace_rx, list_subspace_ry, list_subspace_rz, list_subspace_u, list_subspace_U,  // 43-47
    pauli_rotation, arbitrary_diagonal, arbitrary_unitary,              // 48-50
    sx, sxdg,                                                           // 51-52: no module constant
};

inline constexpr int gate_count = 53;

// How a gate's parameter tuple is read, item by item, in the order its checks run (the first failing
// check gives the code). Q: qubit selection, A: angle item (a real or a list of reals), V: bit value,
// M: 2x2 matrix, S: the two basis states of a subspace, L: the qubit list of a multi-qubit gate.
enum class GateForm : uint8_t {
    targets,                      // (Q)
    target_angle,                 // (Q, A)
    target_angle_value,           // (Q, A, V)
    target_three_angles,          // (Q, A, A, A)
    target_matrix,                // (Q, M)
    pair,                         // (Q, Q)
    pair_value,                   // (Q, Q, V)
    pair_angle,                   // (Q, Q, A)
    pair_angle_value,             // (Q, Q, A, V): V is the control value (read before A)
    pair_angle_pattern,           // (Q, Q, A, V): V is a 2-bit pattern (read after A)
    pair_three_angles_value,      // (Q, Q, A, A, A, V)
    pair_matrix_value,            // (Q, Q, M, V)
    pair_angle_subspace,          // (Q, Q, A, S)
    pair_three_angles_subspace,   // (Q, Q, A, A, A, S)
    pair_matrix_subspace,         // (Q, Q, M, S)
    triple_pattern,               // (Q, Q, Q, V): a 2-bit pattern over the first two
    triple_angle_pattern,         // (Q, Q, Q, A, V): a 3-bit pattern
    triple_value,                 // (Q, Q, Q, V): the first qubit's control value
    list_controls,                // (L, V): V over all but the last qubit, the target
    list_angle_pattern,           // (L, θ, V)
    list_angle_subspace,          // (L, θ, S)
    list_three_angles_subspace,   // (L, θ, φ, λ, S)
    list_matrix_subspace,         // (L, M, S)
    pauli_string,                 // (θ, L, str)
    list_diagonal,                // (L, 2^k values)
    list_unitary,                 // (L, 2^k x 2^k matrix)
};

struct GateSpec;
struct TileRecorder;
// With a recorder, the operation records its steps there instead of running them (gates/tile_update.hpp).
using GateOperation = ErrorCode (*)(const GateSpec&, DeviceArray& state, const DeviceArray& work, const GateArgs&,
                                    TileRecorder* record);

struct GateSpec {
    GateId id;
    const char* name;  // the module constant; nullptr where none is registered
    int8_t tuple_length;
    GateForm form;
    GateOperation apply;
    // What a family's operation needs of its member: a fixed matrix or phase, a rotation's matrix, the
    // default bit value of a list gate.
    Matrix2x2 matrix{};
    Coeff phase{};
    Matrix2x2 (*rotation)(double) = nullptr;
    uint64_t default_value = 0;
};

// Every row, in the order the module registers the constants.
std::span<const GateSpec> gate_table();

// The checks a gate's operation makes of its arguments before it touches the state (one value per target
// where the angles are lists: code::length_mismatch otherwise), so that a sequence of gates can be
// checked whole before any of them runs.
ErrorCode check_gate(const GateSpec& g, const GateArgs& args);
// The row of a gate ID, nullptr outside 0 .. gate_count - 1.
const GateSpec* find_gate(int64_t id);
