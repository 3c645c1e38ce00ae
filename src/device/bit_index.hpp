// Kernel-side index expansion, gathering and scattering over QubitLists.
#pragma once
#include <cstdint>

#include "device/qubit_list.hpp"
#include "platform/kernel.hpp"

// Inserts a 0 bit at position `bit` given the mask 2^bit - 1 of the bits below it.
HOST_DEVICE uint64_t insert_zero(uint64_t x, uint64_t low_mask) { return ((x & ~low_mask) << 1) | (x & low_mask); }

// Inserts a zero bit at each entry of an ascending list, enumerating indices whose listed bits are 0.
DEVICE uint64_t expand_index(uint64_t x, const QubitList& ascending, uint32_t count) {
    for (uint32_t j = 0; j < count; ++j) x = insert_zero(x, (uint64_t(1) << ascending.entries[j]) - 1);
    return x;
}

// Value of the listed bits of x with entry 0 as the most significant bit.
DEVICE uint64_t gather_msb_first(uint64_t x, const QubitList& list, uint32_t count) {
    uint64_t v = 0;
    for (uint32_t j = 0; j < count; ++j) v = (v << 1) | ((x >> list.entries[j]) & 1);
    return v;
}

// Value of the listed bits of x with entry 0 as the least significant bit.
DEVICE uint64_t gather_lsb_first(uint64_t x, const QubitList& list, uint32_t count) {
    uint64_t v = 0;
    for (uint32_t j = 0; j < count; ++j) v |= ((x >> list.entries[j]) & 1) << j;
    return v;
}

// Places bit i of v at position list[i].
DEVICE uint64_t scatter_bits(uint64_t v, const QubitList& list, uint32_t count) {
    uint64_t x = 0;
    for (uint32_t i = 0; i < count; ++i) x |= ((v >> i) & 1) << list.entries[i];
    return x;
}
