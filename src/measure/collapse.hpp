// Collapse measurement (and reset, which is one): one sampled outcome per row, each row projected onto it.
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
    QubitList kept;  // the mask's bits ascending (n - e entries)
};

// From the sampler's measured list (k = 0: every qubit); a repeated bit counts once in the mask.
MeasuredBits measured_bits(int n, const QubitList& measured, uint32_t k);
// From qubit numbers (count 0: every qubit) under the state's bit order.
MeasuredBits listed_bits(int n, bool default_order, const int64_t* qubits, int64_t count);

// What becomes of the part of each row that agrees with its sampled pattern: it is renormalised in place
// (collapse measurement), or renormalised and moved so that the measured bits read 0 (reset).
enum class Survivors { stay, move_to_zero };

// The whole measurement: sample (counter offset + r for row r), project every row onto (sampled index
// AND mask) and renormalise it as `survivors` says; then, unless host is null, gather the outcomes and copy
// the R outcomes to `host`. The sampled indices stay in the sampler's sample area; on the multi-block path
// (n > one_block_row_qubits) they become their masked patterns and the next R words receive the scales, then R * 512 partials.
ErrorCode collapse_measure(const DeviceArray& state, const DeviceArray& work, const MeasuredBits& bits,
                           uint32_t seed, uint64_t offset, uint64_t* host, Survivors survivors = Survivors::stay);
