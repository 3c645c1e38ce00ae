// Expectation values <psi|P|psi> of Pauli strings, every term of a list in one read-only pass per span of
// flip masks.
#pragma once
#include <cstdint>
#include <vector>

#include "core/error_code.hpp"
#include "device/device_array.hpp"

// A Pauli string as masks of amplitude-index bits, `flips` where it holds X or Y and `signs` where Z or Y,
// and its number of Ys (the phase i^ys of Y = iXZ; a relabelling of the bits may change the masks' overlap).
struct PauliTerm {
    uint64_t flips, signs;
    int ys;
};

// The terms of each pass of a call, in the order its tables take them: groups of equal flips in order of
// first appearance, as many as span at most 10 coordinates (complex64: 9) with at most 128 terms. A
// term's sums depend on its pass's span, so a distributed call computes the same passes.
std::vector<std::vector<int64_t>> pauli_passes(const PauliTerm* terms, int64_t M, bool single);

// host[r * M + j] = <psi_r|P_j|psi_r> for every row r (unnormalised rows as written), in double for both
// precisions; the state is only read. Each value is a fixed tree of sums over the coset representatives
// of its pass's span (see the .cpp), the same whatever the thread count or backend; an aligned range of
// representatives (a distributed slice's) sums to a subtree of it.
ErrorCode pauli_expectations(const DeviceArray& state, const DeviceArray& work, const PauliTerm* terms, int64_t M,
                             double* host);
