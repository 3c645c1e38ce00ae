// The gate catalogue: one row per gate ID, in the order the module registers the constants.
#include "gates/gate_table.hpp"

#include "gates/gate_matrices.hpp"
#include "gates/gate_ops.hpp"

namespace {

namespace gm = gate_matrices;
namespace op = gate_ops;
using F = GateForm;
using G = GateId;

// All-ones defaults of the list gates' values; only their low k or k - 1 bits are used.
constexpr uint64_t all_ones_62 = 0x3FFFFFFFFFFFFFFF;
// One bit wider than all_ones_62, and the default of c_z_ and c_p_, where c_x_ takes the narrower
// one. The top bit stays clear, so the value is also a valid positive int64_t.
constexpr uint64_t all_ones_63 = 0x7FFFFFFFFFFFFFFF;
constexpr double r = gm::r;

// Rows fill GateSpec by position: an empty {} holds the place of an unused matrix or phase so that
// a later field can be given, and omitted trailing fields keep their defaults. The tuple length
// must agree with the form, where S counts as two items: (Q, Q, A, S) gives 5. Row order is not ID
// order: rxx, ryy and rzz stand in rows 28, 29 and 30 but have IDs 29, 30 and 28, so a lookup by
// ID has to go through row_of_id.
constexpr GateSpec table[gate_count] = {
    {G::i, "i_", 1, F::targets, op::identity},
    {G::x, "x_", 1, F::targets, op::fixed_matrix, gm::pauli_x},
    {G::y, "y_", 1, F::targets, op::fixed_matrix, gm::pauli_y},
    {G::z, "z_", 1, F::targets, op::fixed_phase, {}, {-1, 0}},
    {G::h, "h_", 1, F::targets, op::fixed_matrix, gm::hadamard},
    {G::s, "s_", 1, F::targets, op::fixed_phase, {}, {0, 1}},
    {G::sdg, "sdg_", 1, F::targets, op::fixed_phase, {}, {0, -1}},
    {G::t, "t_", 1, F::targets, op::fixed_phase, {}, {r, r}},
    {G::tdg, "tdg_", 1, F::targets, op::fixed_phase, {}, {r, -r}},
    {G::rx, "rx_", 2, F::target_angle, op::rotation, {}, {}, gm::rx},
    {G::ry, "ry_", 2, F::target_angle, op::rotation, {}, {}, gm::ry},
    {G::rz, "rz_", 2, F::target_angle, op::rz},
    {G::p, "p_", 3, F::target_angle_value, op::phase},
    {G::u, "u_", 4, F::target_three_angles, op::u},
    {G::U, "U_", 2, F::target_matrix, op::given_matrix},
    {G::cx, "cx_", 3, F::pair_value, op::controlled_fixed_matrix, gm::pauli_x},
    {G::cy, "cy_", 3, F::pair_value, op::controlled_fixed_matrix, gm::pauli_y},
    {G::cz, "cz_", 3, F::pair_value, op::controlled_fixed_phase, {}, {-1, 0}},
    {G::ch, "ch_", 3, F::pair_value, op::controlled_fixed_matrix, gm::hadamard},
    {G::cs, "cs_", 3, F::pair_value, op::controlled_fixed_phase, {}, {0, 1}},
    {G::csdg, "csdg_", 3, F::pair_value, op::controlled_fixed_phase, {}, {0, -1}},
    {G::crx, "crx_", 4, F::pair_angle_value, op::controlled_rotation, {}, {}, gm::rx},
    {G::cry, "cry_", 4, F::pair_angle_value, op::controlled_rotation, {}, {}, gm::ry},
    {G::crz, "crz_", 4, F::pair_angle_value, op::controlled_rotation, {}, {}, gm::rz},
    {G::cp, "cp_", 4, F::pair_angle_pattern, op::controlled_phase},
    {G::cu, "cu_", 6, F::pair_three_angles_value, op::controlled_u},
    {G::cU, "cU_", 4, F::pair_matrix_value, op::controlled_given_matrix},
    {G::swap, "swap_", 2, F::pair, op::swap},
    {G::rxx, "rxx_", 3, F::pair_angle, op::rxx},
    {G::ryy, "ryy_", 3, F::pair_angle, op::ryy},
    {G::rzz, "rzz_", 3, F::pair_angle, op::rzz},
    {G::subspace_rx, "子空间rx_", 5, F::pair_angle_subspace, op::subspace_rotation, {}, {}, gm::rx},
    {G::subspace_ry, "子空间ry_", 5, F::pair_angle_subspace, op::subspace_rotation, {}, {}, gm::ry},
    {G::subspace_rz, "子空间rz_", 5, F::pair_angle_subspace, op::subspace_rotation, {}, {}, gm::rz},
    {G::subspace_u, "子空间u_", 7, F::pair_three_angles_subspace, op::subspace_u},
    {G::subspace_U, "子空间U_", 5, F::pair_matrix_subspace, op::subspace_given_matrix},
    {G::ccx, "ccx_", 4, F::triple_pattern, op::ccx},
    {G::ccz, "ccz_", 4, F::triple_pattern, op::ccz},
    {G::ccp, "ccp_", 5, F::triple_angle_pattern, op::ccp},
    {G::cswap, "cswap_", 4, F::triple_value, op::cswap},
    {G::multi_cx, "c_x_", 2, F::list_controls, op::multi_controlled_x, {}, {}, nullptr, all_ones_62},
    {G::multi_cz, "c_z_", 2, F::list_controls, op::multi_controlled_z, {}, {}, nullptr, all_ones_63},
    {G::multi_cp, "c_p_", 3, F::list_angle_pattern, op::multi_controlled_phase, {}, {}, nullptr, all_ones_63},
    {G::list_subspace_rx, "子空间_rx_", 4, F::list_angle_subspace, op::list_subspace_rotation, {}, {}, gm::rx},
    {G::list_subspace_ry, "子空间_ry_", 4, F::list_angle_subspace, op::list_subspace_rotation, {}, {}, gm::ry},
    {G::list_subspace_rz, "子空间_rz_", 4, F::list_angle_subspace, op::list_subspace_rotation, {}, {}, gm::rz},
    {G::list_subspace_u, "子空间_u_", 6, F::list_three_angles_subspace, op::list_subspace_u},
    {G::list_subspace_U, "子空间_U_", 4, F::list_matrix_subspace, op::list_subspace_given_matrix},
    {G::pauli_rotation, "r_p_", 3, F::pauli_string, op::pauli_rotation},
    {G::arbitrary_diagonal, "任意对角_", 2, F::list_diagonal, op::arbitrary_diagonal},
    {G::arbitrary_unitary, "任意U_", 2, F::list_unitary, op::arbitrary_unitary},
    {G::sx, nullptr, 1, F::targets, op::fixed_matrix, gm::sqrt_x},
    {G::sxdg, nullptr, 1, F::targets, op::fixed_matrix, gm::sqrt_x_dagger},
};

// The row of each gate ID; every ID has exactly one row.
struct RowIndex {
    // int8_t holds the rows 0 to 52 and the marker -1; it would stop being enough beyond 128 rows.
    int8_t row[gate_count];
};

// Inverts the table from row order to ID order. With gate_count rows, IDs all in range and none
// repeated, every slot must end up filled, so no final search for -1 is needed. A row left out of
// the table would be zero-initialized, read as a second G::i and be caught as a duplicate.
constexpr RowIndex index_rows() {
    RowIndex index{};
    // Value initialization leaves 0, which is a real row, so unfilled slots need their own marker.
    for (int8_t& r : index.row) r = -1;
    for (int i = 0; i < gate_count; ++i) {
        const int id = int(table[i].id);
        // The range test comes first because it guards the array access after it. Reaching the
        // throw during constant evaluation is a compile error.
        if (id >= gate_count || index.row[id] != -1) throw "a gate ID without exactly one row";
        index.row[id] = int8_t(i);
    }
    return index;
}
// constexpr forces index_rows to run at compile time, which turns its check into a build failure
// instead of a runtime exception.
constexpr RowIndex row_of_id = index_rows();

}  // namespace

// The span views static storage, so it and pointers to its rows stay valid for the whole program.
std::span<const GateSpec> gate_table() { return table; }

// The ID is tested at its full 64-bit width before it indexes anything. For example, 28 finds row
// 30, the rzz row, while -1 and 53 give nullptr.
const GateSpec* find_gate(int64_t id) {
    return id < 0 || id >= gate_count ? nullptr : &table[row_of_id.row[id]];
}
