// The outcome sampler: draws measurement outcomes of every row straight from the amplitudes, on the device.
#pragma once
#include <cstdint>

#include "device/bit_index.hpp"
#include "device/device_array.hpp"
#include "device/qubit_list.hpp"
#include "core/error_code.hpp"
#include "measure/reductions.hpp"
#include "platform/kernel.hpp"

// The sampler serves states of up to one_block_row_qubits qubits one block per row, recomputing segment
// sums in every block; larger states first build a prefix table of partial sums in the work buffer.
// Bits per row the prefix table can hold above its leaves (four levels of 13 bits).
inline constexpr int sampler_max_table_bits = 52;

// Leaf width of the prefix table, in bits (a leaf sums 2^width amplitudes), for a number of shots per row.
int sampler_leaf_width(uint64_t shots);

// First word of the work buffer's primary view where draw_samples leaves its outcomes: word 0 for states
// of up to one_block_row_qubits qubits, else the word right after level 0 of the prefix table
// (rows * 2^(n - sampler_leaf_width(shots))). When all outcomes fit at once, shot j of row r lies at
// sample_area_word + r * shots + j.
uint64_t sample_area_word(int n, int64_t rows, uint64_t shots);
uint64_t* sample_area(const DeviceArray& state, const DeviceArray& work, uint64_t shots);

// Draws `shots` outcomes for every row of `state` under `seed`; a draw's counter is offset plus its place
// in draw order (row-major within each chunk of shots the sample area holds).
// `measured` holds k bit positions. k = 0: an outcome is the full amplitude index; k >= 1: bit j of the
// outcome is bit measured[j] of it.
// host != nullptr: rows * shots outcomes, row-major, copied there chunk by chunk. host == nullptr: the
// outcomes stay on the device in the sample area (above), which needs them to fit in one chunk
// (always true for shots = 1 with a buffer that fits the state); otherwise code::internal.
// Reads and writes no SamplingState: sample_with_module_counter (measure/sampling_state.hpp) draws under
// the module's seed and counter.
// With `spread`, `state` is one process's slice of a one-row state spread over 2^global processes (see
// SpreadRow); host must then be given.
struct SpreadRow;
ErrorCode draw_samples(const DeviceArray& state, const DeviceArray& work, const QubitList& measured, uint32_t k,
                       uint64_t shots, uint32_t seed, uint64_t offset, uint64_t* host,
                       const SpreadRow* spread = nullptr);

// The leaves of level 0 that this process holds: [first, first + count).
struct LeafSpan {
    int64_t first = 0;
    int64_t count = 0;
};

// A row of 2^(n + global) amplitudes spread over 2^global processes, this one holding slice `rank`
// (n: the slice's qubits). Each process sums its own leaves as the single-process sampler would; `share`
// fills in the rest of level 0 (rows of the whole row, on the device) from the other processes; every
// process then searches the same table under the same counters, and draws whose leaf lies elsewhere
// answer 0, which `merge` combines (bitwise OR over the processes) with the owner's outcome.
struct SpreadRow {
    int global = 0;
    int64_t rank = 0;
    const void* context = nullptr;
    ErrorCode (*share)(const void* context, double* level0, int64_t own_first, int64_t own_count) = nullptr;
    ErrorCode (*merge)(const void* context, uint64_t* host, uint64_t count) = nullptr;
};

// The k rule: the full index when k is 0, else the gathered measured bits (entry 0 least significant).
DEVICE uint64_t sampled_outcome(uint64_t index, const QubitList& measured, uint32_t k) {
    return k == 0 ? index : gather_lsb_first(index, measured, k);
}

// Turns full amplitude indices on the device into outcomes of the measured list, in place.
struct gather_outcome_kernel {
    uint64_t* outcomes;
    int64_t count;
    QubitList measured;
    uint32_t k;
    DEVICE void operator()(int64_t g) const {
        if (g >= count) return;
        outcomes[g] = sampled_outcome(outcomes[g], measured, k);
    }
};

// gather_outcome_kernel over `count` device outcomes (256-thread blocks); k = 0 launches nothing.
ErrorCode gather_outcomes(uint64_t* outcomes, int64_t count, const QubitList& measured, uint32_t k);
