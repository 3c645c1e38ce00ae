// The kernel dialect on the cpu backend: a block runs on one host thread, each() loops over its threads.
#pragma once
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "platform/cpu/device_guard.hpp"
#include "platform/cpu/warp_model.hpp"
#include "platform/launch_bounds.hpp"
#include "platform/runtime.hpp"

#define DEVICE inline
#define HOST_DEVICE inline
// Before a loop over a thread's few independent lanes (a constant trip count): kept a loop, so that the
// host compiler turns it into vector operations instead of unrolling it into scalar ones.
#define KD_LANES _Pragma("GCC unroll 1")
// Before a loop whose iterations touch disjoint memory: no run-time overlap checks before vectorising it.
#define KD_INDEPENDENT _Pragma("GCC ivdep")
// Before a loop the device must not unroll (its registers): the host compiler decides as it does anyway.
#define KD_ROLLED

namespace rt::cpu {
// Reverse order (a checking mode): threads of a block run last to first, and so do blocks. Results must
// not change; a missing barrier or a dependence on the order of threads shows up as a difference.
#if defined(C_CUDA_REVERSE_ORDER)
inline constexpr bool reverse_order = true;
#else
inline constexpr bool reverse_order = false;
#endif
// Each device thread's path run on its own, as the device runs it (not a block's items in one host loop).
inline constexpr bool thread_paths = reverse_order || warp::enabled;
}  // namespace rt::cpu

namespace kd {

class Block {
public:
    Block(int64_t index, int size, void* shared) : index_(index), size_(size), shared_(shared) {}
    int64_t index() const { return index_; }
    int size() const { return size_; }
    template <class T>
    T* shared() const {
        return static_cast<T*>(shared_);
    }
    template <class F>
    void each(F&& f) const {
        each_below(size_, f);
    }
    // f(t) for the threads t < count only (count uniform across the block); idle threads cost nothing.
    template <class F>
    void each_below(int64_t count, F&& f) const {
        in_turn(count < size_ ? int(count) : size_, f);
    }
    // span(first, length) over the items [0, count), which touch disjoint memory: thread t takes items
    // t, t + size, ... one at a time; on the host the block's one thread takes them all in one call, so
    // that the span's loop runs over consecutive items the compiler vectorises.
    template <class F>
    void each_span(int64_t count, F&& span) const {
        if constexpr (rt::cpu::thread_paths) {
            in_turn(size_, [&](int t) {
                for (int64_t i = t; i < count; i += size_) span(i, int64_t(1));
            });
        } else if (count > 0) {
            span(int64_t(0), count);
        }
    }
    // f() once, by thread 0: the block's one-thread steps (publishing a total, a flag).
    template <class F>
    void single(F&& f) const {
        rt::cpu::warp::set_thread(0);
        f();
        rt::cpu::warp::set_thread(-1);
    }
    // Barrier: on one host thread the loops of each() are already ordered.
    void sync() const { rt::cpu::warp::next_phase(); }
    // slot[t] = term(t) + term(t + size) + ... (< length), summed in that order by thread t; a block
    // of a power-of-two size. On the host one sequential sweep feeds all threads' sums in turn.
    template <class F>
    void strided_sum(double* slot, int64_t length, F&& term) const {
        if constexpr (rt::cpu::thread_paths) {
            in_turn(size_, [&](int t) {
                double sum = 0;
                for (int64_t c = t; c < length; c += size_) {
                    sum += term(c);
                    rt::cpu::warp::count_flops(1);
                }
                slot[t] = sum;
            });
            return;
        }
        for (int t = 0; t < size_; ++t) slot[t] = 0;
        const int64_t mask = size_ - 1;
        for (int64_t c = 0; c < length; ++c) slot[c & mask] += term(c);
    }

private:
    // f(t) for the threads t < count, in the mode's order, each marked as the thread whose path runs.
    template <class F>
    void in_turn(int count, F&& f) const {
        if constexpr (rt::cpu::reverse_order) {
            for (int t = count - 1; t >= 0; --t) f(t);
        } else {
            for (int t = 0; t < count; ++t) {
                rt::cpu::warp::set_thread(t);
                f(t);
            }
            rt::cpu::warp::set_thread(-1);
        }
    }

    int64_t index_;
    int size_;
    void* shared_;
};

// The floating-point work of the dialect's arithmetic helpers (and of the engine's, which call these),
// counted for the warp model; arithmetic that kernels write outside the helpers is not counted.
inline void count_flops(int64_t n) { rt::cpu::warp::count_flops(n); }
inline void count_conversions(int64_t n) { rt::cpu::warp::count_conversions(n); }

inline double fma(double a, double b, double c) {
    count_flops(2);
    return std::fma(a, b, c);
}
inline float fmaf(float a, float b, float c) {
    count_flops(2);
    return std::fma(a, b, c);
}
inline double sqrt(double x) { return std::sqrt(x); }
template <int N>
inline const double* lanes_of(const double* p) {  // the host's vector loads read the lanes in place
    static_assert(N % 2 == 0, "lanes come in 16-byte pairs");
    return p;
}
inline int popcount(uint64_t x) { return std::popcount(x); }
// kd::prefetch issues a hint (loops that only prefetch are worth running), except in the warp model,
// where a device thread's path is what runs.
inline constexpr bool prefetches = !rt::cpu::warp::enabled;
inline void prefetch(uintptr_t address) {
    if constexpr (prefetches) __builtin_prefetch(reinterpret_cast<const void*>(address), 1);
}
// Shared arrays that threads index at strides of 32 words take a pad against bank conflicts where banks
// are counted (the warp model); the host has no banks, and its vector loops run faster without the pad.
inline constexpr bool pads_banks = rt::cpu::warp::enabled;
// Whether a block's threads run one after another, each step in one host loop (not in the checking
// modes, which run every thread's own path). A step whose device form stages data through shared memory
// may then take the host's direct form, as each_span and strided_sum do, with bit-identical results.
inline constexpr bool threads_in_turn = !rt::cpu::thread_paths;

}  // namespace kd

namespace rt::cpu {

// Checks a launch as the device would; a refused launch records its error as the last error.
// A kernel's own block bound (max_threads_of) is checked too.
bool accept_launch(Dim3 grid, unsigned block, size_t shared_bytes, unsigned kernel_max_threads = max_block_threads);
// One block of a launch: body(ctx, block index, the block's shared memory).
using BlockBody = void (*)(void* ctx, int64_t block, void* shared);
// Runs body for every block, in parallel when the launch is large enough to pay for it.
void run_blocks(int64_t blocks, int64_t threads_per_block, BlockBody body, void* ctx);
// Blocks [first, last) of a launch on one host thread, in increasing order.
using BlockRange = void (*)(void* ctx, int64_t first, int64_t last, void* shared);
// As run_blocks, in ranges of consecutive blocks (never in reverse order).
void run_block_ranges(int64_t blocks, int64_t threads_per_block, BlockRange body, void* ctx);

inline int64_t block_count(Dim3 g) { return int64_t(g.x) * g.y * g.z; }

// Launches of fewer threads run on the calling thread: waking the pool costs more than their work.
inline constexpr int64_t parallel_launch_from = 32768;
// Whether such a launch of an element-wise kernel with a run member may call it directly, without the
// pool's entry, its shared memory or the device guard's opening of every allocation.
inline constexpr bool direct_small_runs = !thread_paths && !guard::enabled;

}  // namespace rt::cpu

// The items of an element-wise kernel with a run member, compiled for the core's full vector width where
// it has 512-bit vectors (the compiler's default tuning keeps to 256 bits): a complex64 update converts
// between float and double, and the wider vectors halve the conversions per amplitude. Out of line, or
// the launcher it is inlined into would lend it its own width.
#if defined(__x86_64__) && defined(__AVX512F__)
#define C_CUDA_FULL_WIDTH __attribute__((noinline, target("prefer-vector-width=512")))
#else
#define C_CUDA_FULL_WIDTH
#endif

// A portable build (x86-64-v3) also carries each kernel compiled for x86-64-v4, which a processor with
// AVX-512 runs instead (chosen once, when the engine loads): its two-source permutes and 32 vector
// registers make the widening of complex64 and the interleaved complex loops cheaper. The same
// operations in the same order: the bits of every result are those of the portable code.
#if defined(__x86_64__) && defined(__AVX2__) && !defined(__AVX512F__) && !defined(__clang__) && !defined(C_CUDA_WARP_MODEL)
#define C_CUDA_V4_CLONES 1
// Block kernels keep to 256-bit vectors (their loops are short runs of a tile) unless they declare
// `full_width` (loops over whole tiles in shared memory); element-wise items take 512 as C_CUDA_FULL_WIDTH does.
#define C_CUDA_V4 __attribute__((noinline, flatten, target("arch=x86-64-v4,prefer-vector-width=256")))
#define C_CUDA_V4_FULL_WIDTH __attribute__((noinline, flatten, target("arch=x86-64-v4,prefer-vector-width=512")))
#else
#define C_CUDA_V4_CLONES 0
#endif

namespace rt::cpu {
// Whether this processor runs the x86-64-v4 clones (read once).
bool runs_v4_clones();
}  // namespace rt::cpu

namespace rt {

template <class K>
C_CUDA_FULL_WIDTH void run_elementwise_items(const K* kernel, int64_t first, int64_t count) {
    const K k = *kernel;  // a private copy, as for the per-item calls below
    k.run(first, count);
}

template <class K>
void run_block(const K* kernel, int64_t b, int size, void* shared) {
    kd::Block blk(b, size, shared);
    (*kernel)(blk);
}

#if C_CUDA_V4_CLONES
template <class K>
C_CUDA_V4_FULL_WIDTH void run_elementwise_items_v4(const K* kernel, int64_t first, int64_t count) {
    const K k = *kernel;
    k.run(first, count);
}
template <class K>
C_CUDA_V4 void run_block_v4(const K* kernel, int64_t b, int size, void* shared) {
    kd::Block blk(b, size, shared);
    (*kernel)(blk);
}
template <class K>
C_CUDA_V4_FULL_WIDTH void run_block_v4_full_width(const K* kernel, int64_t b, int size, void* shared) {
    kd::Block blk(b, size, shared);
    (*kernel)(blk);
}
#endif

// Items [first, first + count) of an element-wise kernel with a run member, in the ISA path picked at load.
template <class K>
void run_items(const K* kernel, int64_t first, int64_t count) {
#if C_CUDA_V4_CLONES
    if (cpu::runs_v4_clones()) return run_elementwise_items_v4(kernel, first, count);
#endif
    run_elementwise_items(kernel, first, count);
}

template <class K>
void enqueue_elementwise(const K& kernel, Dim3 grid, unsigned block) {
    if (!cpu::accept_launch(grid, block, 0, max_threads_of<K>())) return;
    if constexpr (cpu::direct_small_runs && requires { kernel.run(int64_t(0), int64_t(0)); }) {
        const int64_t items = cpu::block_count(grid) * int64_t(block);
        if (items < cpu::parallel_launch_from) return run_items(&kernel, 0, items);
    }
    const cpu::warp::LaunchScope recording(typeid(K), cpu::block_count(grid), block, 0);
    struct Ctx {
        const K* k;
        int64_t block;
        const cpu::warp::LaunchScope* recording;
    } ctx{&kernel, int64_t(block), &recording};
    if constexpr (!cpu::thread_paths && requires { kernel.run(int64_t(0), int64_t(0)); }) {
        // A host thread's consecutive blocks in one call: the kernel loops over their items.
        cpu::run_block_ranges(cpu::block_count(grid), block, [](void* p, int64_t first, int64_t last, void*) {
            const Ctx& c = *static_cast<const Ctx*>(p);
            run_items(c.k, first * c.block, (last - first) * c.block);
        }, &ctx);
        return;
    }
    cpu::run_blocks(cpu::block_count(grid), block, [](void* p, int64_t b, void* shared) {
        const Ctx& c = *static_cast<const Ctx*>(p);
        const cpu::warp::BlockScope recorded(*c.recording, b, shared);
        if (recorded.skipped()) return;
        // A private copy, as a device thread has its parameters: stores through the kernel's pointers
        // then cannot alias its fields, so the compiler keeps them in registers across the block.
        const K k = *c.k;
        const int64_t first = b * c.block;
        if constexpr (cpu::reverse_order) {
            for (int64_t t = c.block - 1; t >= 0; --t) k(first + t);
        } else {
            for (int64_t t = 0; t < c.block; ++t) {
                cpu::warp::set_thread(int(t));
                k(first + t);
            }
        }
    }, &ctx);
}

// A block kernel whose blocks loop over more items than they have threads may say how many with
// `int64_t items_per_block() const`, so that the launch is spread over host threads when that work
// (not the thread count) pays for it.
template <class K>
int64_t items_per_block(const K& kernel, unsigned block) {
    if constexpr (requires { kernel.items_per_block(); }) {
        return kernel.items_per_block();
    } else {
        return int64_t(block);
    }
}

// `blocks` of the grid's blocks run the kernel: the rest of a split grid's last piece returns at once.
template <class K>
void enqueue_block(const K& kernel, Dim3 grid, int64_t blocks, unsigned block, size_t shared_bytes) {
    if (!cpu::accept_launch(grid, block, shared_bytes, max_threads_of<K>())) return;
    const cpu::warp::LaunchScope recording(typeid(K), blocks, block, shared_bytes);
    struct Ctx {
        const K* k;
        int size;
        int64_t blocks;
        const cpu::warp::LaunchScope* recording;
    } ctx{&kernel, int(block), blocks, &recording};
    cpu::run_blocks(cpu::block_count(grid), items_per_block(kernel, block), [](void* p, int64_t b, void* shared) {
        const Ctx& c = *static_cast<const Ctx*>(p);
        if (b >= c.blocks) return;
        const cpu::warp::BlockScope recorded(*c.recording, b, shared);
        if (recorded.skipped()) return;
#if C_CUDA_V4_CLONES
        if (cpu::runs_v4_clones()) {
            if constexpr (requires { K::full_width; }) return run_block_v4_full_width(c.k, b, c.size, shared);
            return run_block_v4(c.k, b, c.size, shared);
        }
#endif
        run_block(c.k, b, c.size, shared);
    }, &ctx);
}

}  // namespace rt
