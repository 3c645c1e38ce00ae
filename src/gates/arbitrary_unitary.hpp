// An arbitrary 2^k x 2^k unitary on k qubits, one cooperative block per group of 2^k amplitudes.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "gates/gate_types.hpp"
#include "core/error_code.hpp"

// bits[j] is the amplitude bit that carries bit k-1-j of the matrix row and column index (entry 0 the
// most significant); matrix holds the 2^k x 2^k entries row-major.
ErrorCode apply_arbitrary_unitary(DeviceArray& state, const DeviceArray& work, const int64_t* bits, int64_t k,
                                  const Coeff* matrix);
