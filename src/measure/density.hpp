// Chosen elements of each row's pure-state density matrix: rho(i, j) = psi(i) * conj(psi(j)).
#pragma once
#include <cstdint>

#include "device/device_array.hpp"

// host[r][t] = psi_r(i[t]) * conj(psi_r(j[t])) for the K index pairs, rows x K values of the state's
// element type, row-major. Indices are amplitude indices below 2^n. The pairs stream through the work
// buffer in chunks; the state is never modified.
ErrorCode density_elements(const DeviceArray& state, const DeviceArray& work, const int64_t* i, const int64_t* j,
                           int64_t K, void* host);
