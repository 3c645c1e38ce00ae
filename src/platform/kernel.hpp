// The portable kernel dialect: qualifiers, Block, shared memory, barriers, math, and the two launch shapes.
//
// A kernel is a struct whose fields are its launch parameters and whose call operator is the body:
//   element-wise:      DEVICE void operator()(int64_t g) const;   // g: 64-bit global thread index
//   block-cooperative: DEVICE void operator()(Block& b) const;    // per-thread work inside b.each()
//                      (b.each_below(count, f) for work of the threads below count only)
// Only this header (and the backend headers it includes) knows which backend runs the kernels.
#pragma once
#include <cstdint>

#include "platform/complex.hpp"
#include "platform/runtime.hpp"

#if defined(__CUDACC__)
#include "platform/cuda/dialect.cuh"
#else
#include "platform/cpu/dialect.hpp"
#endif

namespace kd {

HOST_DEVICE complex128 widen(complex64 a) { return {double(a.re), double(a.im)}; }
HOST_DEVICE complex128 widen(complex128 a) { return a; }

template <class Amp>
HOST_DEVICE Amp narrow(double re, double im) {
    if constexpr (sizeof(Amp) == sizeof(complex64)) {
        return Amp{float(re), float(im)};
    } else {
        return Amp{re, im};
    }
}

// Rows of a state as a kernel addresses them: regular (row r at r * stride) or through a row table.
struct RegularRows {
    int64_t stride;
    DEVICE int64_t base(int64_t row) const { return row * stride; }
};
struct TableRows {
    const uint32_t* table;
    int64_t stride;
    DEVICE int64_t base(int64_t row) const { return int64_t(table[row]) * stride; }
};

}  // namespace kd
