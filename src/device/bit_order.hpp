// The bit correspondence rule: how the qubits of a state, and values over lists of qubits, map onto
// amplitude-index bits under the state's bit order.
//
// Default order: qubit q is index bit n - 1 - q (qubit 0 the most significant), and a k-bit value over
// a list of qubits reads the list most significant first (its first qubit holds the value's bit k - 1).
// Other order: qubit q is index bit q, and a value reads its list least significant first.
#pragma once
#include <cstdint>

class BitOrder {
public:
    BitOrder(int n, bool default_order) : n_(n), default_(default_order) {}

    int qubits() const { return n_; }

    // The index bit that qubit q owns (and, the rule being its own inverse, the qubit that owns bit q).
    int64_t bit_of(int64_t q) const { return default_ ? n_ - 1 - q : q; }

    // Each listed qubit replaced by its index bit, in list order (for sets and per-target lists).
    void to_bits(int64_t* qubits, int64_t count) const {
        for (int64_t i = 0; i < count; ++i) qubits[i] = bit_of(qubits[i]);
    }

    // The index bits of a k-qubit list by significance in a value over it: out[j] is the bit of the qubit
    // holding the value's bit k - 1 - j (out[0] the most significant). `out` may be `qubits`.
    void bits_most_significant_first(const int64_t* qubits, int64_t k, int64_t* out) const {
        int64_t bits[64];
        for (int64_t j = 0; j < k; ++j) bits[j] = bit_of(qubits[default_ ? j : k - 1 - j]);
        for (int64_t j = 0; j < k; ++j) out[j] = bits[j];
    }

    // out[j] is the bit of the qubit holding the value's bit j (out[0] the least significant).
    void bits_least_significant_first(const int64_t* qubits, int64_t k, int64_t* out) const {
        int64_t bits[64];
        for (int64_t j = 0; j < k; ++j) bits[j] = bit_of(qubits[default_ ? k - 1 - j : j]);
        for (int64_t j = 0; j < k; ++j) out[j] = bits[j];
    }

    // A k-bit value over a list as a pattern in list order: bit k - 1 - i belongs to the i-th listed qubit
    // (the form the gate kernels take). Bits above k are kept.
    uint64_t pattern(uint64_t value, int k) const {
        if (default_ || k < 2) return value;
        uint64_t out = value & ~((k >= 64) ? ~uint64_t(0) : ((uint64_t(1) << k) - 1));
        for (int i = 0; i < k; ++i) {
            if ((value >> i) & 1) out |= uint64_t(1) << (k - 1 - i);
        }
        return out;
    }

private:
    int n_;
    bool default_;
};
