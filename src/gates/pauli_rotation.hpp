// exp(-i theta/2 P) for a Pauli string P given as masks of amplitude bits carrying X, Y and Z.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "core/error_code.hpp"

ErrorCode apply_pauli_rotation(DeviceArray& state, const DeviceArray& work, uint64_t x_mask, uint64_t y_mask,
                               uint64_t z_mask, double sin_half, double cos_half);
