// The gate catalogue: one row per gate kind with everything a kind is (its ID, module constant, tuple form,
// operation, the constants of its formula and the text of its action). A new kind is its ID here, its row,
// its formula and its tests; the switches over kinds, the docs page and the typing stubs follow the table.
#pragma once
#include <cstdint>
#include <iterator>
#include <span>

#include "gates/gate_forms.hpp"
#include "gates/gate_matrices.hpp"
#include "gates/gate_ops.hpp"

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

struct GateSpec {
    GateId id;
    const char* name;  // the module constant; nullptr where none is registered
    const GateForm* form;
    GateOperation operation;
    // What the gate does, as the gate reference writes it: {M}, {phase} and {R} stand for the row's matrix,
    // phase and rotation formula, {u} for the u(θ, φ, λ) formula.
    const char* action;
    GateConstants constants{};
    uint64_t default_value = 0;  // of a list gate's bit value; only its low k or k - 1 bits are used
    const char* alias = nullptr;  // what the reference calls a kind without a module constant

    int tuple_length() const { return form->length; }
    // With a recorder, the operation records its steps there instead of running them (gates/tile_update.hpp);
    // only a form with a tile form is recorded.
    ErrorCode apply(DeviceArray& state, const DeviceArray& work, const GateArgs& args, TileRecorder* record) const {
        return operation(constants, state, work, args, record);
    }
};

namespace gate_rows {

namespace gm = gate_matrices;
namespace op = gate_ops;
namespace F = gate_forms;
using G = GateId;

constexpr GateConstants matrix(const Matrix2x2& m) { return {m}; }
constexpr GateConstants phase(Coeff p) { return {{}, p}; }
constexpr GateConstants rotation(const Rotation& r) { return {{}, {}, &r}; }
// All-ones defaults of the list gates' values.
constexpr uint64_t all_ones_62 = 0x3FFFFFFFFFFFFFFF;
constexpr uint64_t all_ones_63 = 0x7FFFFFFFFFFFFFFF;
constexpr double r = gm::r;

// Every row, in the order the module registers the constants.
inline constexpr GateSpec table[] = {
    {G::i, "i_", &F::targets, op::identity, "nothing: checks q and leaves the state as it is"},
    {G::x, "x_", &F::targets, op::fixed_matrix, "{M}", matrix(gm::pauli_x)},
    {G::y, "y_", &F::targets, op::fixed_matrix, "{M}", matrix(gm::pauli_y)},
    {G::z, "z_", &F::targets, op::fixed_phase, "diag(1, {phase})", phase({-1, 0})},
    {G::h, "h_", &F::targets, op::fixed_matrix, "{M}", matrix(gm::hadamard)},
    {G::s, "s_", &F::targets, op::fixed_phase, "diag(1, {phase})", phase({0, 1})},
    {G::sdg, "sdg_", &F::targets, op::fixed_phase, "diag(1, {phase})", phase({0, -1})},
    {G::t, "t_", &F::targets, op::fixed_phase, "diag(1, {phase})", phase({r, r})},
    {G::tdg, "tdg_", &F::targets, op::fixed_phase, "diag(1, {phase})", phase({r, -r})},
    {G::rx, "rx_", &F::target_angle, op::rotation, "{R}", rotation(gm::rx_rotation)},
    {G::ry, "ry_", &F::target_angle, op::rotation, "{R}", rotation(gm::ry_rotation)},
    {G::rz, "rz_", &F::target_angle, op::rz, "{R}", rotation(gm::rz_rotation)},
    {G::p, "p_", &F::target_angle_value, op::phase,
     "e^{iθ} on the amplitudes whose target bit equals v (v = 1: diag(1, e^{iθ}))"},
    {G::u, "u_", &F::target_three_angles, op::u, "{u}"},
    {G::U, "U_", &F::target_matrix, op::given_matrix, "M"},
    {G::cx, "cx_", &F::pair_value, op::controlled_fixed_matrix, "{M} on t where c = v", matrix(gm::pauli_x)},
    {G::cy, "cy_", &F::pair_value, op::controlled_fixed_matrix, "{M} on t where c = v", matrix(gm::pauli_y)},
    {G::cz, "cz_", &F::pair_value, op::controlled_fixed_phase, "phase {phase} where c = v and t = 1", phase({-1, 0})},
    {G::ch, "ch_", &F::pair_value, op::controlled_fixed_matrix, "{M} on t where c = v", matrix(gm::hadamard)},
    {G::cs, "cs_", &F::pair_value, op::controlled_fixed_phase, "phase {phase} where c = v and t = 1", phase({0, 1})},
    {G::csdg, "csdg_", &F::pair_value, op::controlled_fixed_phase, "phase {phase} where c = v and t = 1",
     phase({0, -1})},
    {G::crx, "crx_", &F::pair_angle_value, op::controlled_rotation, "{R} on t where c = v", rotation(gm::rx_rotation)},
    {G::cry, "cry_", &F::pair_angle_value, op::controlled_rotation, "{R} on t where c = v", rotation(gm::ry_rotation)},
    {G::crz, "crz_", &F::pair_angle_value, op::controlled_rotation, "{R} on t where c = v", rotation(gm::rz_rotation)},
    {G::cp, "cp_", &F::pair_angle_pattern, op::controlled_phase, "phase e^{iθ} where (q0, q1) show p"},
    {G::cu, "cu_", &F::pair_three_angles_value, op::controlled_u, "{u} on t where c = v"},
    {G::cU, "cU_", &F::pair_matrix_value, op::controlled_given_matrix, "M on t where c = v"},
    {G::swap, "swap_", &F::pair, op::swap, "exchanges q0 and q1"},
    {G::rxx, "rxx_", &F::pair_angle, op::rxx, "exp(−iθ/2·X⊗X) = c·I − i·s·X⊗X"},
    {G::ryy, "ryy_", &F::pair_angle, op::ryy, "exp(−iθ/2·Y⊗Y) = c·I − i·s·Y⊗Y"},
    {G::rzz, "rzz_", &F::pair_angle, op::rzz, "exp(−iθ/2·Z⊗Z): c − i·s where q0 = q1, c + i·s where they differ"},
    {G::subspace_rx, "子空间rx_", &F::pair_angle_subspace, op::subspace_rotation,
     "{R} on the pair of basis states (|a⟩, |b⟩), identity elsewhere", rotation(gm::rx_rotation)},
    {G::subspace_ry, "子空间ry_", &F::pair_angle_subspace, op::subspace_rotation,
     "{R} on the pair of basis states (|a⟩, |b⟩), identity elsewhere", rotation(gm::ry_rotation)},
    {G::subspace_rz, "子空间rz_", &F::pair_angle_subspace, op::subspace_rotation,
     "{R} on the pair of basis states (|a⟩, |b⟩), identity elsewhere", rotation(gm::rz_rotation)},
    {G::subspace_u, "子空间u_", &F::pair_three_angles_subspace, op::subspace_u,
     "{u} on (|a⟩, |b⟩), identity elsewhere"},
    {G::subspace_U, "子空间U_", &F::pair_matrix_subspace, op::subspace_given_matrix,
     "M on (|a⟩, |b⟩), identity elsewhere"},
    {G::ccx, "ccx_", &F::triple_pattern, op::ccx, "[[0, 1], [1, 0]] on t where (c1, c2) show v"},
    {G::ccz, "ccz_", &F::triple_pattern, op::ccz, "phase −1 where (c1, c2) show v and t = 1"},
    {G::ccp, "ccp_", &F::triple_angle_pattern, op::ccp, "phase e^{iθ} where (q0, q1, q2) show p"},
    {G::cswap, "cswap_", &F::triple_value, op::cswap, "exchanges q1 and q2 where c = v"},
    {G::multi_cx, "c_x_", &F::list_controls, op::multi_controlled_x,
     "[[0, 1], [1, 0]] on the last qubit of L where the others show v", {}, all_ones_62},
    {G::multi_cz, "c_z_", &F::list_controls, op::multi_controlled_z,
     "phase −1 where the controls show v and the last qubit of L is 1", {}, all_ones_63},
    {G::multi_cp, "c_p_", &F::list_angle_pattern, op::multi_controlled_phase, "phase e^{iθ} where L shows p", {},
     all_ones_63},
    {G::list_subspace_rx, "子空间_rx_", &F::list_angle_subspace, op::list_subspace_rotation,
     "{R} on the pair of basis states (|a⟩, |b⟩), identity elsewhere", rotation(gm::rx_rotation)},
    {G::list_subspace_ry, "子空间_ry_", &F::list_angle_subspace, op::list_subspace_rotation,
     "{R} on the pair of basis states (|a⟩, |b⟩), identity elsewhere", rotation(gm::ry_rotation)},
    {G::list_subspace_rz, "子空间_rz_", &F::list_angle_subspace, op::list_subspace_rotation,
     "{R} on the pair of basis states (|a⟩, |b⟩), identity elsewhere", rotation(gm::rz_rotation)},
    {G::list_subspace_u, "子空间_u_", &F::list_three_angles_subspace, op::list_subspace_u,
     "{u} on (|a⟩, |b⟩), identity elsewhere"},
    {G::list_subspace_U, "子空间_U_", &F::list_matrix_subspace, op::list_subspace_given_matrix,
     "M on (|a⟩, |b⟩), identity elsewhere"},
    {G::pauli_rotation, "r_p_", &F::pauli_string, op::pauli_rotation,
     "exp(−iθ/2·P) = c·I − i·s·P, letter i of P acting on L[i] (on L[k − 1 − i] under the other bit order)"},
    {G::arbitrary_diagonal, "任意对角_", &F::list_diagonal, op::arbitrary_diagonal,
     "diag(d): amplitude × d[j], j the index L shows"},
    {G::arbitrary_unitary, "任意U_", &F::list_unitary, op::arbitrary_unitary,
     "U on the 2^k amplitudes of each group, indexed as L shows"},
    {G::sx, nullptr, &F::targets, op::fixed_matrix, "{M}", matrix(gm::sqrt_x), 0, "√X"},
    {G::sxdg, nullptr, &F::targets, op::fixed_matrix, "{M}", matrix(gm::sqrt_x_dagger), 0, "√X†"},
};

}  // namespace gate_rows

inline constexpr int gate_count = int(std::size(gate_rows::table));

// Every row, in the order the module registers the constants.
inline std::span<const GateSpec> gate_table() { return gate_rows::table; }

// The checks a gate's operation makes of its arguments before it touches the state (one value per target
// where the angles are lists: code::length_mismatch otherwise), so that a sequence of gates can be
// checked whole before any of them runs.
ErrorCode check_gate(const GateSpec& g, const GateArgs& args);
// The row of a gate ID, nullptr outside 0 .. gate_count - 1.
const GateSpec* find_gate(int64_t id);
