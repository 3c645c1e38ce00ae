// Gates on bit triples: a phase on one 3-bit pattern (ccz, ccp) and the exchange of two patterns (ccx, cswap).
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "gates/gate_types.hpp"
#include "core/error_code.hpp"

// first[k], second[k], third[k] are the three distinct amplitude bits of triple k (t = -1: one triple at
// entry 0). A pattern is a 3-bit value: bit 2 for the first bit, bit 1 the second, bit 0 the third.

ErrorCode apply_pattern_phase_3q(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                                 const int64_t* second, const int64_t* third, int64_t t, uint64_t pattern,
                                 int64_t p, const Coeff* phase);

// Exchanges the amplitudes of patterns a and b in every triple (one shared parameter set).
ErrorCode apply_pattern_swap_3q(DeviceArray& state, const DeviceArray& work, const int64_t* first,
                                const int64_t* second, const int64_t* third, int64_t t, uint64_t a, uint64_t b);
