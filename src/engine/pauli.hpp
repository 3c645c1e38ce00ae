// Pauli expectation values: the strings over a qubit list turned into index masks under the state's bit
// order, on the state whole or over a spread state's slices.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "gates/gate_args.hpp"

namespace engine {

// <psi_r|P_j|psi_r> for every row r and string j to host[r * M + j]; string j is paulis[j * k, j * k + k)
// over the qubits list[0, k), read as the Pauli-rotation gate reads its string. `read` as the other
// measurements take it: a failed read writes nothing (host may then be null).
ErrorCode pauli_expectations(DeviceArray& state, const DeviceArray& work, const int64_t* list, int64_t k,
                             const Pauli* paulis, int64_t M, ErrorCode read, double* host);

}  // namespace engine
