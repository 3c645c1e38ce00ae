// Gate arguments as the binding layer reads them, for the C++ tests that apply gates without Python.
#pragma once
#include <cstdint>

#include "core/value_lists.hpp"

// Qubit q given as one int (not a list).
inline PositionList one_qubit(int64_t q) {
    PositionList p;
    p.count = -1;
    p.value = q;
    p.positions.resize(1);
    p.positions[0] = q;
    return p;
}
