// The tuple forms of the gates: each form's items in tuple order (what the gate reference and the typing
// stubs show) and the steps that read them, in the order their checks run (the first failing check gives
// the code). A gate's row names its form; everything a form implies is read from here.
#pragma once
#include <cstddef>
#include <cstdint>

// What one tuple item holds. Q: a qubit selection; A: an angle item (a real, or a list of reals one per
// target); R: one real only; V: a bit value (None: its default); M: a 2x2 matrix; L: the qubit list of a
// multi-qubit gate; P: a Pauli string; D, U: a diagonal or a unitary as a host array.
enum class ItemKind : uint8_t { qubits, angles, real, bits, matrix, qubit_list, pauli, diagonal, unitary };

struct FormItem {
    const char* symbol = nullptr;
    ItemKind kind = ItemKind::qubits;
    const char* meaning = nullptr;
};

// One reading step of a tuple. k is the length of the qubit list L, read before the steps that use it.
enum class ReadKind : uint8_t {
    selections,      // items 0 .. count - 1: the selections of one gate (equal counts, distinct qubits)
    angles,          // item into angle[0]
    three_angles,    // items item .. item + 2 into angle[0 .. 2], of equal counts, φ + λ finite
    bits,            // item into value[0]: `count` bits, None gives `fallback`; detail: the item
    matrix,          // item into matrix
    subspace,        // items item, item + 1: the two basis states of a two-qubit subspace
    qubit_list,      // item 0 into q[0]: `count` to 62 distinct qubits (bare code)
    single_angles,   // items item .. item + count - 1, one real each, into angle[0 ..]; with three, φ + λ finite
    control_values,  // item into value[0]: k - 1 bits, None gives the row's default
    pattern,         // item into value[0]: k bits, None gives the row's default
    list_subspace,   // items item, item + 1: the two basis states of a k-qubit subspace
    pauli,           // item into pauli: k letters
    diagonal,        // item: 2^k host coefficients
    unitary,         // item: 2^k x 2^k host coefficients
};

struct ReadStep {
    ReadKind kind = ReadKind::selections;
    int8_t item = 0;
    int8_t count = 0;
    uint64_t fallback = 0;
};

struct GateForm {
    static constexpr int max_items = 7, max_steps = 3;
    FormItem items[max_items]{};
    int8_t length = 0;  // the tuple's length
    ReadStep steps[max_steps]{};
    int8_t step_count = 0;
    // The order of the steps as the gate reference states it; {name} stands for the detail value
    // error_detail::name of the list gates (equal_a, equal_b: equal_bases(true), equal_bases(false)).
    const char* read_order = "";
    bool tile = true;             // whether the gate's steps join a circuit tile (else it runs on its own)

    template <size_t N, size_t M>
    constexpr GateForm(const FormItem (&i)[N], const ReadStep (&s)[M], const char* order, bool tiled = true)
        : length(int8_t(N)), step_count(int8_t(M)), read_order(order), tile(tiled) {
        static_assert(N <= max_items && M <= max_steps);
        for (size_t j = 0; j < N; ++j) items[j] = i[j];
        for (size_t j = 0; j < M; ++j) steps[j] = s[j];
    }

    constexpr bool has(ItemKind kind) const {
        for (int j = 0; j < length; ++j) {
            if (items[j].kind == kind) return true;
        }
        return false;
    }
    constexpr bool reads(ReadKind kind) const {
        for (int j = 0; j < step_count; ++j) {
            if (steps[j].kind == kind) return true;
        }
        return false;
    }
    // Whether the first angle item may be a list, one value per target of q[0].
    constexpr bool angles_per_target() const { return has(ItemKind::angles); }
    // Whether the gate runs its selections entry by entry, one gate per entry in list order (every form
    // but the qubit-list gates', whose list is one set).
    constexpr bool by_entry() const { return items[0].kind == ItemKind::qubits; }
};

namespace gate_forms {
namespace detail {

using K = ItemKind;
using R = ReadKind;

constexpr ReadStep selections(int count) { return {R::selections, 0, int8_t(count)}; }
constexpr ReadStep at(R kind, int item, int count = 0) { return {kind, int8_t(item), int8_t(count)}; }
constexpr ReadStep bits(int item, int count, uint64_t fallback) { return {R::bits, int8_t(item), int8_t(count), fallback}; }
constexpr ReadStep qubit_list(int min_count) { return {R::qubit_list, 0, int8_t(min_count)}; }

constexpr FormItem q{"q", K::qubits, "target qubit(s), Q"};
constexpr FormItem theta{"θ", K::angles, "angle, A"};
constexpr FormItem phi{"φ", K::angles, "angle, A"};
constexpr FormItem lambda{"λ", K::angles, "angle, A (θ, φ, λ of equal counts)"};
constexpr FormItem q0{"q0", K::qubits, "first qubit(s), Q"}, q1{"q1", K::qubits, "second qubit(s), Q"};
constexpr FormItem c{"c", K::qubits, "control qubit(s), Q"}, t{"t", K::qubits, "target qubit(s), Q"};
constexpr FormItem v1{"v", K::bits, "control value, V of 1 bit, default 1"};
constexpr FormItem m{"M", K::matrix, "2×2 unitary, M"};
constexpr FormItem a2{"a", K::bits, "first basis state, V of 2 bits over (q0, q1), default 1"};
constexpr FormItem b2{"b", K::bits, "second basis state, V of 2 bits over (q0, q1), default 2; a ≠ b"};
constexpr FormItem list{"L", K::qubit_list, "qubit list, L of 2 … 62 qubits"};
constexpr FormItem single{"θ", K::real, "angle, one real only"};
constexpr FormItem single_phi{"φ", K::real, "angle, one real only"}, single_lambda{"λ", K::real, "angle, one real only"};
constexpr FormItem ak{"a", K::bits, "first basis state, V of k bits over L, default 0"};
constexpr FormItem bk{"b", K::bits, "second basis state, V of k bits over L, default all ones; a ≠ b in their low k bits"};
constexpr FormItem list1{"L", K::qubit_list, "qubit list, L of 1 … 62 qubits"};

constexpr const char* list_subspace_order =
    "L (bare code), angles or M, a (detail {basis_a}), b (detail {basis_b}); a = b: −105 with detail {equal_a} if a "
    "was given, else {equal_b}";

}  // namespace detail

using namespace detail;

inline constexpr GateForm targets{{q}, {selections(1)}, "qubits"};
inline constexpr GateForm target_angle{{q, theta}, {at(R::angles, 1), selections(1)}, "angles or M, then qubits"};
inline constexpr GateForm target_angle_value{
    {q, theta, {"v", K::bits, "target value that takes the phase, V of 1 bit, default 1"}},
    {at(R::angles, 1), bits(2, 1, 1), selections(1)}, "θ, value, qubits"};
inline constexpr GateForm target_three_angles{{q, theta, phi, lambda}, {at(R::three_angles, 1), selections(1)},
                                              "angles or M, then qubits"};
inline constexpr GateForm target_matrix{{q, m}, {at(R::matrix, 1), selections(1)}, "angles or M, then qubits"};
inline constexpr GateForm pair{{q0, q1}, {selections(2)}, "qubits"};
inline constexpr GateForm pair_value{{c, t, v1}, {bits(2, 1, 1), selections(2)}, "value, qubits"};
inline constexpr GateForm pair_angle{{q0, q1, theta}, {at(R::angles, 2), selections(2)}, "angles or M, then qubits"};
// V is the control value, read before the angle.
inline constexpr GateForm pair_angle_value{{c, t, theta, v1}, {bits(3, 1, 1), at(R::angles, 2), selections(2)},
                                           "v, then angles or M, then qubits"};
// V is a 2-bit pattern, read after the angle.
inline constexpr GateForm pair_angle_pattern{
    {q0, q1, theta, {"p", K::bits, "pattern, V of 2 bits over (q0, q1), default 3"}},
    {at(R::angles, 2), bits(3, 2, 3), selections(2)}, "θ, value, qubits"};
inline constexpr GateForm pair_three_angles_value{{c, t, theta, phi, lambda, v1},
                                                  {bits(5, 1, 1), at(R::three_angles, 2), selections(2)},
                                                  "v, then angles or M, then qubits"};
inline constexpr GateForm pair_matrix_value{{c, t, m, v1}, {bits(3, 1, 1), at(R::matrix, 2), selections(2)},
                                            "v, then angles or M, then qubits"};
inline constexpr GateForm pair_angle_subspace{{q0, q1, theta, a2, b2},
                                              {at(R::angles, 2), at(R::subspace, 3), selections(2)},
                                              "angles or M, a, b, qubits; a = b: −105 with detail of a if given, else of b"};
inline constexpr GateForm pair_three_angles_subspace{
    {q0, q1, theta, phi, lambda, a2, b2}, {at(R::three_angles, 2), at(R::subspace, 5), selections(2)},
    "angles or M, a, b, qubits; a = b: −105 with detail of a if given, else of b"};
inline constexpr GateForm pair_matrix_subspace{{q0, q1, m, a2, b2},
                                               {at(R::matrix, 2), at(R::subspace, 3), selections(2)},
                                               "angles or M, a, b, qubits; a = b: −105 with detail of a if given, else of b"};
// V is a 2-bit pattern over the first two qubits.
inline constexpr GateForm triple_pattern{
    {{"c1", K::qubits, "first control(s), Q"}, {"c2", K::qubits, "second control(s), Q"}, t,
     {"v", K::bits, "control values, V of 2 bits over (c1, c2), default 3"}},
    {bits(3, 2, 3), selections(3)}, "value, qubits"};
inline constexpr GateForm triple_angle_pattern{
    {q0, q1, {"q2", K::qubits, "third qubit(s), Q"}, theta,
     {"p", K::bits, "pattern, V of 3 bits over (q0, q1, q2), default 7"}},
    {at(R::angles, 3), bits(4, 3, 7), selections(3)}, "θ, value, qubits"};
// V is the first qubit's control value.
inline constexpr GateForm triple_value{
    {c, {"q1", K::qubits, "first swapped qubit(s), Q"}, {"q2", K::qubits, "second swapped qubit(s), Q"}, v1},
    {bits(3, 1, 1), selections(3)}, "value, qubits"};
// V over all but the last qubit, the target.
inline constexpr GateForm list_controls{
    {{"L", K::qubit_list, "controls then the target, L of 2 … 62 qubits"},
     {"v", K::bits, "control values, V of k − 1 bits over the controls, default all ones"}},
    {qubit_list(2), at(R::control_values, 1)}, "L (bare code), v (detail {control_values})"};
inline constexpr GateForm list_angle_pattern{
    {list, single, {"p", K::bits, "pattern, V of k bits over L, default all ones"}},
    {qubit_list(2), at(R::single_angles, 1, 1), at(R::pattern, 2)}, "L (bare code), θ, p (detail {pattern})"};
inline constexpr GateForm list_angle_subspace{{list, single, ak, bk},
                                              {qubit_list(2), at(R::single_angles, 1, 1), at(R::list_subspace, 2)},
                                              list_subspace_order};
inline constexpr GateForm list_three_angles_subspace{
    {list, single, single_phi, single_lambda, ak, bk},
    {qubit_list(2), at(R::single_angles, 1, 3), at(R::list_subspace, 4)}, list_subspace_order};
inline constexpr GateForm list_matrix_subspace{{list, m, ak, bk},
                                               {qubit_list(2), at(R::matrix, 1), at(R::list_subspace, 2)},
                                               list_subspace_order};
inline constexpr GateForm pauli_string{{list1, single, {"P", K::pauli, "Pauli string, P"}},
                                       {at(R::single_angles, 1, 1), qubit_list(1), at(R::pauli, 2)},
                                       "θ (detail 1), L (bare code), P (detail {pauli_string})", false};
inline constexpr GateForm list_diagonal{{list1, {"d", K::diagonal, "diagonal, D"}},
                                        {qubit_list(1), at(R::diagonal, 1)},
                                        "L (bare code), then the array (detail {coefficients})", false};
inline constexpr GateForm list_unitary{{list1, {"U", K::unitary, "2^k × 2^k unitary, U"}},
                                       {qubit_list(1), at(R::unitary, 1)},
                                       "L (bare code), then the array (detail {coefficients})", false};

}  // namespace gate_forms
