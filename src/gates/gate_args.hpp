// The arguments of one gate as plain C++ values: qubits as the caller numbered them (the operation maps
// them onto index bits with the state's bit order), angles, bit values, a matrix, host coefficients.
#pragma once
#include <cstdint>

#include "core/small_list.hpp"
#include "core/value_lists.hpp"
#include "gates/gate_types.hpp"

// Letters of a Pauli string, one per listed qubit.
enum class Pauli : uint8_t { I, X, Y, Z };

struct GateArgs {
    // Qubit selections in tuple order: one gate per entry index (count -1: a single qubit), equal counts
    // and distinct qubits at every index; the multi-qubit gates' list L is q[0].
    PositionList q[3];
    RealList angle[3];       // θ, φ, λ in tuple order (count -1: one value for every target)
    uint64_t value[2] = {};  // a control value, or the two basis states of a subspace, as given
    Matrix2x2 matrix{};      // a given 2x2 matrix
    // A given diagonal (2^k entries) or unitary (2^k x 2^k, row-major) in host memory, kept alive by the
    // caller for the call.
    const Coeff* coefficients = nullptr;
    // A Pauli string over q[0], read as a value over the list is (letter i: digit i, most significant first).
    SmallList<Pauli> pauli;
};
