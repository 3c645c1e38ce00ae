// Renumbering the qubits of every row in place: reversal, and an arbitrary permutation in two swap passes.
#pragma once
#include <cstdint>

#include "device/device_array.hpp"
#include "device/qubit_list.hpp"

// Qubit i and qubit n - 1 - i exchange roles in every row.
ErrorCode reverse_qubits(const DeviceArray& state, const DeviceArray& work);

// A pass of disjoint bit-position pairs (first[i], second[i]); applying it exchanges the two bits of
// every pair in every index.
struct SwapPass {
    QubitList first;
    QubitList second;
    uint32_t count = 0;
};

// The two passes (applied first, then second) that move the bit at position sigma[p] to position p,
// for a permutation sigma of 0 .. n - 1.
void plan_swap_passes(const int* sigma, int n, SwapPass& first, SwapPass& second);

// Qubit i of the result holds what qubit order[i] held (order: a permutation of 0 .. n - 1, n entries).
ErrorCode permute_qubits(const DeviceArray& state, const DeviceArray& work, const int64_t* order);
