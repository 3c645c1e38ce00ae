// The kernel dialect under nvcc: each() is the calling thread, sync() the block barrier.
#pragma once
#include <cuda_runtime.h>

#include <cstddef>
#include <cstdint>

#include "platform/launch_bounds.hpp"
#include "platform/runtime.hpp"

#define DEVICE __device__ inline
#define HOST_DEVICE __host__ __device__ inline
// Before a loop over a thread's few independent lanes: fully unrolled, so that its arrays stay in registers.
#define KD_LANES _Pragma("unroll")
#define KD_INDEPENDENT
// Before a loop whose body loads many values into registers: kept a loop, one iteration's values live.
#define KD_ROLLED _Pragma("unroll 1")

namespace kd {

class Block {
public:
    __device__ int64_t index() const { return int64_t(blockIdx.y) * gridDim.x + blockIdx.x; }
    __device__ int size() const { return int(blockDim.x); }
    template <class T>
    __device__ T* shared() const {
        extern __shared__ __align__(16) double dynamic_shared[];  // aligned for a complex128 area
        return reinterpret_cast<T*>(dynamic_shared);
    }
    template <class F>
    __device__ void each(F&& f) const {
        f(int(threadIdx.x));
    }
    // f(t) for the threads t < count only (count uniform across the block).
    template <class F>
    __device__ void each_below(int64_t count, F&& f) const {
        if (int64_t(threadIdx.x) < count) f(int(threadIdx.x));
    }
    // span(i, 1) for the items i < count taken by this thread: t, t + size, ... (coalesced).
    template <class F>
    __device__ void each_span(int64_t count, F&& span) const {
        for (int64_t i = threadIdx.x; i < count; i += blockDim.x) span(i, int64_t(1));
    }
    // f() once, by thread 0.
    template <class F>
    __device__ void single(F&& f) const {
        if (threadIdx.x == 0) f();
    }
    __device__ void sync() const { __syncthreads(); }
    // slot[t] = term(t) + term(t + size) + ... (< length), summed in that order by thread t.
    template <class F>
    __device__ void strided_sum(double* slot, int64_t length, F&& term) const {
        double sum = 0;
        for (int64_t c = threadIdx.x; c < length; c += blockDim.x) sum += term(c);
        slot[threadIdx.x] = sum;
    }
};

// Counts of floating-point work for the cpu backend's warp model: nothing here.
HOST_DEVICE void count_flops(int64_t) {}
HOST_DEVICE void count_conversions(int64_t) {}

__device__ inline double fma(double a, double b, double c) { return ::fma(a, b, c); }
__device__ inline float fmaf(float a, float b, float c) { return ::fmaf(a, b, c); }
__device__ inline double sqrt(double x) { return ::sqrt(x); }

// A thread's N lanes of doubles, loaded two at a time from a 16-byte boundary into registers.
template <int N>
struct Lanes {
    double v[N];
    __device__ double operator[](int i) const { return v[i]; }
};
template <int N>
__device__ inline Lanes<N> lanes_of(const double* p) {
    static_assert(N % 2 == 0, "lanes come in 16-byte pairs");
    Lanes<N> l;
#pragma unroll
    for (int i = 0; i < N; i += 2) {
        const double2 w = reinterpret_cast<const double2*>(p)[i / 2];
        l.v[i] = w.x;
        l.v[i + 1] = w.y;
    }
    return l;
}
__device__ inline int popcount(uint64_t x) { return __popcll(x); }
inline constexpr bool prefetches = false;
__device__ inline void prefetch(uintptr_t) {}
inline constexpr bool pads_banks = true;  // shared arrays indexed at strides of 32 words take a pad
// A block's threads run together, not one after another (see the cpu dialect).
inline constexpr bool threads_in_turn = false;

}  // namespace kd

namespace rt::cuda_detail {

// The kernel struct is a __grid_constant__ parameter: threads read it in place from the parameter
// space instead of each copying it into a local stack frame.
template <class K>
__global__ void __launch_bounds__(max_threads_of<K>()) elementwise_entry(const __grid_constant__ K kernel) {
    const int64_t g = (int64_t(blockIdx.y) * gridDim.x + blockIdx.x) * int64_t(blockDim.x) + threadIdx.x;
    kernel(g);
}

// Blocks from `blocks` on (the rest of a split grid's last piece) return before any barrier.
template <class K>
__global__ void __launch_bounds__(max_threads_of<K>()) block_entry(const __grid_constant__ K kernel, int64_t blocks) {
    kd::Block b;
    if (b.index() >= blocks) return;
    kernel(b);
}

}  // namespace rt::cuda_detail

namespace rt {

template <class K>
void enqueue_elementwise(const K& kernel, Dim3 grid, unsigned block) {
    cuda_detail::elementwise_entry<K><<<dim3(grid.x, grid.y, grid.z), dim3(block), 0, 0>>>(kernel);
}

template <class K>
void enqueue_block(const K& kernel, Dim3 grid, int64_t blocks, unsigned block, size_t shared_bytes) {
    cuda_detail::block_entry<K><<<dim3(grid.x, grid.y, grid.z), dim3(block), shared_bytes, 0>>>(kernel, blocks);
}

}  // namespace rt
