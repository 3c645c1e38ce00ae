// Qubit or index positions and real values as the engine's operations receive them from a caller.
#pragma once
#include <cstdint>

#include "core/small_list.hpp"

// What a position list was given as; a host array and a Python sequence are refused with different codes.
enum class ListForm : int32_t { none, scalar, range, list, tuple, host_array };

struct PositionList {
    int64_t count = 0;  // -1: one position given as a scalar; 0: empty; k > 0: k positions
    int64_t value = 0;  // the position when count is -1
    ListForm form = ListForm::none;
    // The positions; a scalar is also stored as entry 0 so that callers can walk entries() uniformly.
    SmallList<int64_t> positions;

    int64_t entries() const { return count < 0 ? 1 : count; }
    const int64_t* data() const { return positions.data(); }
    int64_t* data() { return positions.data(); }
};

struct RealList {
    int64_t count = 0;  // -1 scalar, 0 empty, k entries
    double value = 0;
    SmallList<double> values;  // a scalar is also stored as entry 0

    int64_t entries() const { return count < 0 ? 1 : count; }
    const double* data() const { return values.data(); }
};
