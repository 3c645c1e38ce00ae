// Rescaling every row of a state to unit norm in place, flagging rows that cannot be normalised.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"

// Scales each row by 1 / sqrt(squared norm), or clears it when the squared norm is at most 1e-14, and
// writes one flag byte per row into `flags` (1 for a cleared row). A state with rows;
// code::not_normalisable when some row was flagged.
ErrorCode normalize_rows(const DeviceArray& state, const DeviceArray& work, uint8_t* flags);

// The factor and flag of each row from its 2^p segment sums (row r's at partials + (r << p), as the
// two-pass path of normalize_rows makes them), into device memory, then each row scaled or cleared.
ErrorCode normalize_by_partials(const DeviceArray& state, const DeviceArray& work, const double* partials, int p,
                                double* factors, uint8_t* flags);
