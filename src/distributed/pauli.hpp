// Pauli expectation values of a state spread over processes, bit-identical to one process.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "measure/pauli_expectation.hpp"

// As pauli_expectations (terms over the whole state's index bits) for the one row; every process answers
// the same values.
ErrorCode distributed_pauli_expectations(DeviceArray& s, const DeviceArray& w, const PauliTerm* terms, int64_t M,
                                         double* host);
