// The portable kernel dialect: qualifiers, Block, shared memory, barriers, math, and the two launch shapes.
//
// A kernel is a struct whose fields are its launch parameters and whose call operator is the body:
//   element-wise:      DEVICE void operator()(int64_t g) const;   // g: 64-bit global thread index
//                      optional DEVICE void run(int64_t first, int64_t count) const: the items
//                      first .. first + count - 1 (those in the launch) at once, as the per-item calls
//                      would leave them (the items of such a launch touch disjoint memory); the cpu
//                      launcher calls it for the consecutive blocks a host thread takes (except in
//                      reverse order), so that a kernel can loop over consecutive amplitudes the host
//                      compiler vectorises. The item body and the run share one update function.
// KD_LANES before a loop over a thread's lanes (a constant trip count, each lane its own sums): registers
//   on the device, vector operations on the host. kd::lanes_of<N>(p): N (even) doubles from a 16-byte
//   boundary as such a loop reads them, l[i]: in 128-bit loads into registers on the device, in place
//   on the host.
// KD_INDEPENDENT before a loop whose iterations touch disjoint memory (the host compiler then vectorises
//   it without run-time overlap checks).
// KD_ROLLED before a loop whose body loads many values into registers: the device compiler keeps it a
//   loop, so that one iteration's values are live at a time (unrolled in pairs, such a loop may need
//   twice the registers and spill); nothing on the host.
// kd::prefetch(address): a hint that the memory there is about to be read and written (nothing on cuda;
//                      kd::prefetches tells whether it does anything).
// kd::pads_banks: whether shared arrays that threads index at strides of 32 words take a pad against bank
//                      conflicts (on cuda and in the warp model; the host has no banks).
// kd::threads_in_turn: whether a block's threads run one after another in one host loop (the plain cpu
//                      build): a step staged through shared memory for the device may take the host's
//                      direct form there, summing the same terms in the same order.
// kd::count_flops(n), kd::count_conversions(n): the floating-point work of an arithmetic helper, for the
//                      cpu backend's warp model (nothing otherwise); kd::fma, widen and narrow count their own,
//                      and arithmetic written outside the helpers is not counted.
//   block-cooperative: DEVICE void operator()(Block& b) const;    // per-thread work inside b.each()
//                      (b.each_below(count, f) for work of the threads below count only,
//                      b.single(f) for a step of thread 0 alone, b.each_span(count, span) for
//                      items the block's threads share out, which the host takes as one span)
// Only this header (and the backend headers it includes) knows which backend runs the kernels.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/complex.hpp"
#include "platform/runtime.hpp"

#if defined(__CUDACC__)
#include "platform/cuda/dialect.cuh"
#else
#include "platform/cpu/dialect.hpp"
#endif

namespace kd {

HOST_DEVICE complex128 widen(complex64 a) {
    count_conversions(2);
    return {double(a.re), double(a.im)};
}
HOST_DEVICE complex128 widen(complex128 a) { return a; }

template <class Amp>
HOST_DEVICE Amp narrow(double re, double im) {
    if constexpr (sizeof(Amp) == sizeof(complex64)) {
        count_conversions(2);
        return Amp{float(re), float(im)};
    } else {
        return Amp{re, im};
    }
}

// Consecutive areas of a block's dynamic shared memory. A block kernel walks it once in its body, from
// the block's shared base, and once on the host without a base, for the bytes its launch needs:
//   struct Areas { double* slot; int64_t* picked; };
//   static HOST_DEVICE Areas carve(kd::SharedAreas& s, int threads) { return {s.take<double>(threads), s.take<int64_t>(2)}; }
//   static size_t shared_bytes(unsigned threads) { return kd::shared_bytes_for(carve, threads); }
class SharedAreas {
public:
    HOST_DEVICE SharedAreas() = default;
    HOST_DEVICE explicit SharedAreas(void* base) : base_(static_cast<char*>(base)) {}
    template <class T>
    HOST_DEVICE T* take(int64_t count) {
        used_ = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
        T* area = base_ == nullptr ? nullptr : reinterpret_cast<T*>(base_ + used_);
        used_ += size_t(count) * sizeof(T);
        return area;
    }
    HOST_DEVICE size_t bytes() const { return used_; }

private:
    char* base_ = nullptr;
    size_t used_ = 0;
};

template <class Carve>
size_t shared_bytes_for(Carve carve, int threads) {
    SharedAreas s;
    (void)carve(s, threads);
    return s.bytes();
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
