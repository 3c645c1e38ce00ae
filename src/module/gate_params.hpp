// Host-side readers of gate parameters: bit values, 2x2 matrices, Pauli strings, diagonals and unitaries.
#pragma once
#include <cstdint>
#include <vector>

#include "gates/gate_args.hpp"
#include "gates/gate_types.hpp"
#include "module/convert.hpp"

// A value of k bits (1 <= k <= 62): an integer-like scalar, a str of exactly k characters '0' or '1'
// (the first the most significant), or a zero-dimensional integer host array.
ErrorCode read_bit_value(nb::handle obj, int k, uint64_t& out);

// A (2, 2) complex64 or complex128 host array that is unitary within 1e-12.
ErrorCode read_matrix_2x2(nb::handle obj, Matrix2x2& out);

// A qubit list of the list gates: from min_count to 62 distinct qubits of n, in any form convert_positions
// takes (a single int is not a list).
ErrorCode read_qubit_list(nb::handle obj, int n, int64_t min_count, PositionList& list);

// A str of k characters from IXYZ (either case), one letter each.
ErrorCode read_pauli_string(nb::handle obj, int64_t k, SmallList<Pauli>& out);

// Complex entries of a host array in double precision: the array itself when it is contiguous
// complex128 in the wanted layout and aligned as Coeff, else a converted copy. Keeps the array alive
// while used.
class HostCoefficients {
public:
    const Coeff* data() const { return data_; }

private:
    friend ErrorCode read_diagonal(nb::handle, int64_t, HostCoefficients&);
    friend ErrorCode read_unitary(nb::handle, int64_t, HostCoefficients&);
    HostArray array_;
    std::vector<Coeff> copy_;
    const Coeff* data_ = nullptr;
};

// A one-dimensional array of 2^k entries, each of unit modulus within 1e-12.
ErrorCode read_diagonal(nb::handle obj, int64_t k, HostCoefficients& out);

// A (2^k, 2^k) array whose columns are orthonormal within 1e-12 (entries of U^dagger U).
ErrorCode read_unitary(nb::handle obj, int64_t k, HostCoefficients& out);
