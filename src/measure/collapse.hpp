// Collapse measurement: one sampled outcome per row, each row projected onto it and renormalised.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "device/qubit_list.hpp"

// The measured qubits of a state as bit positions: entry j of `measured` becomes outcome bit j; `mask`
// covers them; `summed` lists the other bit positions ascending.
struct MeasuredBits {
    QubitList measured;
    uint32_t k = 0;  // 0: every qubit, outcomes are amplitude indices
    uint64_t mask = 0;
    QubitList summed;
    uint32_t e = 0;  // entries of `summed`
};

// From the sampler's measured list (k = 0: every qubit); a repeated bit counts once in the mask.
MeasuredBits measured_bits(int n, const QubitList& measured, uint32_t k);
// From qubit numbers (count 0: every qubit) under the state's bit order.
MeasuredBits listed_bits(int n, bool default_order, const int64_t* qubits, int64_t count);

// Projects every row onto (sampled index AND mask) and renormalises it in place. `outcomes` holds one
// sampled index per row on the device (the sampler's sample area); on the multi-block path
// (n > one_block_row_qubits) they are replaced by their masked patterns and the next rows words receive
// the scales, then rows * 512 partials.
ErrorCode collapse_rows(const DeviceArray& state, const DeviceArray& work, uint64_t* outcomes, const MeasuredBits& bits);

// The whole measurement: sample (counter offset + r for row r), collapse, gather the outcomes and copy
// the one outcome per row to `host`.
ErrorCode collapse_measure(const DeviceArray& state, const DeviceArray& work, const MeasuredBits& bits,
                           uint32_t seed, uint64_t offset, uint64_t* host);
