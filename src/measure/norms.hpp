// Row sums of squared magnitudes (the norm check) and the tolerance verdict on them.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"

// host[r] = sum over row r of |amplitude|^2, accumulated in double for both precisions; R doubles.
// One block per row up to one_block_row_qubits qubits, above that two passes (partials, then one block
// per row).
ErrorCode row_sums(const DeviceArray& state, const DeviceArray& work, double* host);

// Whether a row sum lies within tol of 1; a NaN sum never does.
inline bool within_tolerance(double sum, double tol) { return (sum - 1 >= -tol) && (tol >= sum - 1); }
