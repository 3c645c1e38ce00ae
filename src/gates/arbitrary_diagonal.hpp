// An arbitrary diagonal over k qubits, uploaded for the call and applied to every amplitude.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "device/scratch.hpp"
#include "gates/gate_types.hpp"
#include "core/error_code.hpp"

// What a call of it with this work buffer takes (device scratch only).
UploadNeeds arbitrary_diagonal_needs(const DeviceArray& work, int64_t k);

// bits[j] is the amplitude bit that carries bit k-1-j of the diagonal index (entry 0 the most significant);
// diagonal holds 2^k values. Its device copy lives in the work buffer, or in the engine's scratch block
// (device/scratch.hpp) when the buffer is too small for it.
ErrorCode apply_arbitrary_diagonal(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t k,
                                   const Coeff* diagonal);
