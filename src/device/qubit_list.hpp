// Bit order and qubit lists: how qubit numbers become amplitude-index bits, and QubitList for kernels.
#pragma once
#include <algorithm>
#include <cstdint>

// Up to 64 bit positions, one per byte, passed to kernels by value; the count travels separately.
struct alignas(4) QubitList {
    uint8_t entries[64] = {};
};

// The amplitude bit that qubit q owns in a state of n qubits.
inline int qubit_bit(int64_t q, int n, bool default_order) { return default_order ? int(n - 1 - q) : int(q); }

// Qubit numbers to bit positions for sets whose order carries no meaning (n - 1 - q in the default order).
inline void mirror_positions(int64_t* positions, int64_t count, int n, bool default_order) {
    if (!default_order) return;
    for (int64_t i = 0; i < count; ++i) positions[i] = n - 1 - positions[i];
}

// In the other order: reverse the list and mirror each entry; in the default order: unchanged.
inline void reverse_and_mirror(int64_t* positions, int64_t count, int n, bool default_order) {
    if (default_order) return;
    std::reverse(positions, positions + count);
    for (int64_t i = 0; i < count; ++i) positions[i] = n - 1 - positions[i];
}

// In the other order and for k >= 2, reverses the low k bits of value; otherwise unchanged.
inline uint64_t reverse_bits(uint64_t value, int k, bool default_order) {
    if (default_order || k < 2) return value;
    uint64_t out = value & ~((k >= 64) ? ~uint64_t(0) : ((uint64_t(1) << k) - 1));
    for (int i = 0; i < k; ++i) {
        if ((value >> i) & 1) out |= uint64_t(1) << (k - 1 - i);
    }
    return out;
}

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
