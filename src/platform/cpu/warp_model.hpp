// Warp model (a checking mode of the cpu backend): for every launch, the accesses that kernel bodies make
// to device memory and to block shared memory are recorded in a few sampled blocks and replayed as a GPU
// executes them, warp by warp, counting 32-byte sectors, shared-memory wavefronts and busy lanes.
//
// Recording needs no kernel change: the engine is compiled with the thread sanitizer's instrumentation,
// whose hooks (warp_hooks.cpp) keep the accesses of the host thread running a sampled block that fall in
// its shared memory or in a live device allocation. The dialect marks the device thread whose path runs
// (each thread's path runs on its own in this mode), the phase (barriers passed), and the floating-point
// work of its arithmetic helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

namespace rt::cpu::warp {

#if defined(C_CUDA_WARP_MODEL)
inline constexpr bool enabled = true;
#else
inline constexpr bool enabled = false;
#endif

// The model's figures of one launch, summed over its sampled blocks (scale = blocks / sampled turns them
// into the whole launch's). An instruction is one warp's k-th access of a phase, one per kind of access.
struct LaunchCounts {
    int64_t blocks = 0;          // blocks of the grid
    int64_t threads = 0;         // threads per block
    int64_t sampled = 0;         // blocks recorded
    int64_t accesses = 0;        // accesses recorded (0: the kernel touched no device or shared memory)
    int64_t global_instructions = 0;
    int64_t requested_bytes = 0;  // bytes the lanes of global instructions asked for
    int64_t sectors = 0;         // distinct 32-byte sectors of each global instruction, summed
    int64_t shared_instructions = 0;
    int64_t wavefronts = 0;      // shared-memory wavefronts (bank conflicts make more)
    int64_t min_wavefronts = 0;  // the least the instructions' widths and lane counts allow
    int64_t shared_bytes = 0;    // bytes of shared memory accessed
    int64_t lane_slots = 0;      // busy lanes, summed over the lane_instructions (global and shared)
    int64_t lane_instructions = 0;
    int64_t uniform_sectors = 0;  // distinct sectors of a block's uniform (outside each()) device accesses
    int64_t flops = 0;           // floating-point operations of the dialect's helpers (uniform ones per thread)
    int64_t conversions = 0;     // conversions between precisions (FP64 work, counted apart)
    double scale = 0;
};
struct LaunchFigures : LaunchCounts {
    std::string kernel;  // the kernel struct's type, e.g. tile_kernel<kd::complex128, kd::RegularRows>
};

#if defined(C_CUDA_WARP_MODEL)

// Device allocations the hooks keep accesses of (the runtime's allocator registers them; false: no
// memory to do so, and the allocation is refused).
bool register_allocation(const void* data, size_t bytes);
void forget_allocation(const void* data);

// Marks of the dialect; nothing outside a sampled block. Thread -1: code uniform for the block.
void set_thread(int thread);
void next_phase();
void count_flops(int64_t n);
void count_conversions(int64_t n);

struct Launch;

// One launch, from its start to its replay (when the scope ends, the figures join those taken next).
// Without memory for its records, a launch or a sampled block goes unrecorded; the launch itself runs.
class LaunchScope {
public:
    LaunchScope(const std::type_info& kernel, int64_t blocks, unsigned threads, size_t shared_bytes);
    ~LaunchScope();
    LaunchScope(const LaunchScope&) = delete;
    LaunchScope& operator=(const LaunchScope&) = delete;

private:
    friend class BlockScope;
    Launch* launch_ = nullptr;
};

// One block of a launch on the host thread that runs it: recorded when it is a sampled block.
class BlockScope {
public:
    BlockScope(const LaunchScope& launch, int64_t block, void* shared);
    ~BlockScope();
    BlockScope(const BlockScope&) = delete;
    BlockScope& operator=(const BlockScope&) = delete;

private:
    bool recording_;
};

// The figures of the launches replayed since the last call, in order; the list is emptied.
std::vector<LaunchFigures> take_figures();

#else

inline bool register_allocation(const void*, size_t) { return true; }
inline void forget_allocation(const void*) {}
inline void set_thread(int) {}
inline void next_phase() {}
inline void count_flops(int64_t) {}
inline void count_conversions(int64_t) {}
class LaunchScope {
public:
    LaunchScope(const std::type_info&, int64_t, unsigned, size_t) {}
};
class BlockScope {
public:
    BlockScope(const LaunchScope&, int64_t, void*) {}
};
inline std::vector<LaunchFigures> take_figures() { return {}; }

#endif

}  // namespace rt::cpu::warp
