// A sequence of checked gates, held compactly: each gate's catalogue row and the fields of its arguments
// that it sets, packed into one byte stream (a gate's GateArgs are kilobytes of in-place lists; a one-qubit
// gate packs into a few bytes), unpacked one gate at a time to run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gates/gate_table.hpp"

// Empties a list that a thread's next call reuses (fresh pages would fault in on every call), keeping
// its storage unless that has grown large.
template <class T>
void clear_keeping_small(std::vector<T>& v) {
    constexpr size_t kept_bytes = size_t(1) << 20;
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
    // Room for `gates` more gates' places (their packed fields grow as they come).
    void reserve(size_t gates) { starts_.reserve(starts_.size() + gates); }
    void append(const GateSpec& g, const GateArgs& a);
    size_t size() const { return starts_.size(); }
    const GateSpec& spec(size_t i) const { return gate_table()[bytes_[starts_[i]]]; }
    void unpack(size_t i, GateArgs& out) const;

private:
    std::vector<uint64_t> starts_;  // where each gate's bytes start: its row, the fields it sets, the fields
    std::vector<uint8_t> bytes_;
};
