// A sequence of checked gates, held compactly: each gate's catalogue row and its arguments packed into
// shared arrays (a gate's GateArgs are kilobytes of in-place lists), unpacked one gate at a time to run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gates/gate_table.hpp"

// Empties a list that a thread's next call reuses (fresh pages would fault in on every call), keeping
// its storage unless that has grown large.
template <class T>
void clear_keeping_small(std::vector<T>& v) {
    constexpr size_t kept_bytes = size_t(8) << 20;
    if (v.capacity() * sizeof(T) > kept_bytes) {
        std::vector<T>().swap(v);
    } else {
        v.clear();
    }
}

class GateSequence {
public:
    // Empties the sequence, keeping its storage for the next one unless that storage is large.
    void clear();
    void append(const GateSpec& g, const GateArgs& a);
    size_t size() const { return entries_.size(); }
    const GateSpec& spec(size_t i) const { return *entries_[i].spec; }
    void unpack(size_t i, GateArgs& out) const;

private:
    struct Entry {
        const GateSpec* spec;
        size_t ints, reals;  // where the gate's packed integers and reals start
        Matrix2x2 matrix;
        const Coeff* coefficients;
    };
    std::vector<Entry> entries_;
    std::vector<int64_t> ints_;
    std::vector<double> reals_;
};
