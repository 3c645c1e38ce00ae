// A sequence of checked gates, held compactly: each gate's catalogue row and its arguments packed into
// shared arrays (a gate's GateArgs are kilobytes of in-place lists), unpacked one gate at a time to run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gates/gate_table.hpp"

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
