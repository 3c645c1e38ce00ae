// An arbitrary 2^k x 2^k unitary on k qubits: blocks of many groups of 2^k amplitudes, the matrix in
// shared memory for k <= 5.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "device/scratch.hpp"
#include "gates/gate_types.hpp"
#include "core/error_code.hpp"

// What a call of it with this work buffer takes: device scratch bytes and host staging.
UploadNeeds arbitrary_unitary_needs(const DeviceArray& work, int64_t k);

// bits[j] is the amplitude bit that carries bit k-1-j of the matrix row and column index (entry 0 the
// most significant); matrix holds the 2^k x 2^k entries row-major. For k > 5, slots_in_memory stages the
// groups in device memory even where shared memory holds them, as it must for k >= 12 (tests reach that
// path with small groups).
ErrorCode apply_arbitrary_unitary(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t k,
                                  const Coeff* matrix, bool slots_in_memory = false);
