// Rescaling every row of a state to unit norm in place, flagging rows that cannot be normalised.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"

// Scales each row by 1 / sqrt(squared norm), or clears it when the squared norm is at most 1e-14, and
// writes one flag byte per row into `flags` (1 for a cleared row). A state with rows;
// code::not_normalisable when some row was flagged.
ErrorCode normalize_rows(const DeviceArray& state, const DeviceArray& work, uint8_t* flags);
