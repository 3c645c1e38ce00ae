// QubitList: up to 64 bit positions passed to kernels by value, and the helpers that fill it.
#pragma once
#include <algorithm>
#include <cstdint>

// Up to 64 bit positions, one per byte, passed to kernels by value; the count travels separately.
struct alignas(4) QubitList {
    uint8_t entries[64] = {};
};

// A QubitList holding positions in the given order.
inline QubitList make_qubit_list(const int64_t* positions, int64_t count) {
    QubitList list;
    for (int64_t i = 0; i < count && i < 64; ++i) list.entries[i] = uint8_t(positions[i]);
    return list;
}

// A QubitList holding positions sorted ascending (for index expansion).
inline QubitList ascending_qubit_list(const int64_t* positions, int64_t count) {
    int64_t sorted[64];
    const int64_t k = std::min<int64_t>(count, 64);
    std::copy(positions, positions + k, sorted);
    std::sort(sorted, sorted + k);
    return make_qubit_list(sorted, k);
}

// Mask with one bit set per listed bit position.
inline uint64_t bit_mask(const int64_t* positions, int64_t count) {
    uint64_t m = 0;
    for (int64_t i = 0; i < count; ++i) m |= uint64_t(1) << positions[i];
    return m;
}
