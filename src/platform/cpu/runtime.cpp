// The cpu stand-in for the GPU runtime: device memory is aligned host memory, blocks run on host threads.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/cpu/device_guard.hpp"
#include "platform/cpu/dialect.hpp"
#include "platform/cpu/testing.hpp"
#include "platform/cpu/thread_pool.hpp"
#include "platform/cpu/warp_model.hpp"
#include "platform/runtime.hpp"

namespace rt {
namespace {

constexpr size_t alignment = 256;          // the device's allocation granularity
constexpr size_t capacity_check_from = size_t(16) << 20;
// Copies from 512 KiB on spread over the pool (a probability chunk or a small state's readback of a few
// MiB took 4x longer on one thread), in pieces of 128 KiB to 1 MiB: one a thread where that fits.
constexpr size_t parallel_copy_from = size_t(512) << 10;
constexpr size_t min_piece = size_t(128) << 10, max_piece = size_t(1) << 20;
constexpr size_t huge_page = size_t(2) << 20;
constexpr size_t huge_page_from = size_t(8) << 20;

thread_local int last_error = success;
std::atomic<uint64_t> held_bytes{0};
std::atomic<uint64_t> allocations{0};  // successful device allocations since start
std::atomic<uint64_t> allocation_limit{0};  // 0: no limit beyond the machine's
std::atomic<uint32_t> grid_x{max_grid_x};

void record(int code) {
    if (last_error == success) last_error = code;
}

// A failed call leaves its error pending until get_last_error reads it, as the runtime does.
int answer(int code) {
    if (code != success) record(code);
    return code;
}

// Bytes the machine can still give: the smaller of the kernel's estimate and the cgroup's room.
uint64_t available_bytes() {
    uint64_t avail = UINT64_MAX;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    std::string unit;
    while (meminfo >> key >> kb) {
        std::getline(meminfo, unit);
        if (key == "MemAvailable:") {
            avail = kb * 1024;
            break;
        }
    }
    auto read_number = [](const char* path, uint64_t& out) {
        std::ifstream f(path);
        std::string s;
        if (!(f >> s) || s == "max") return false;
        out = std::strtoull(s.c_str(), nullptr, 10);
        return true;
    };
    uint64_t limit = 0, used = 0;
    if (read_number("/sys/fs/cgroup/memory.max", limit) && read_number("/sys/fs/cgroup/memory.current", used)) {
        avail = std::min(avail, limit > used ? limit - used : 0);
    }
    return avail;
}

// Items per chunk when `items` are split evenly over the pool's threads.
int64_t share_of(int64_t items) {
    const int64_t threads = cpu::pool_threads();
    return (items + threads - 1) / threads;
}

void parallel_copy(void* dst, const void* src, size_t bytes) {
    if (bytes < parallel_copy_from) {
        std::memcpy(dst, src, bytes);
        return;
    }
    // A share of the pieces per thread.
    struct Copy {
        char* dst;
        const char* src;
        size_t bytes;
        size_t piece;
    } c{static_cast<char*>(dst), static_cast<const char*>(src), bytes,
        std::clamp((bytes / size_t(cpu::pool_threads()) + 4095) / 4096 * 4096, min_piece, max_piece)};
    const int64_t pieces = int64_t((bytes + c.piece - 1) / c.piece);
    cpu::run_chunks(pieces, share_of(pieces), [](void* p, int64_t first, int64_t last, void*) {
        const Copy& c = *static_cast<const Copy*>(p);
        const size_t begin = size_t(first) * c.piece, end = std::min(size_t(last) * c.piece, c.bytes);
        std::memcpy(c.dst + begin, c.src + begin, end - begin);
    }, &c);
}

int allocate(void** ptr, size_t bytes) {
    *ptr = nullptr;
    if (bytes == 0) return success;
    const uint64_t limit = allocation_limit.load();
    if (limit != 0 && held_bytes.load() + bytes > limit) return error_memory_allocation;
    if (bytes > (size_t(1) << 50)) return error_memory_allocation;
    // Refuse what the machine cannot give, rather than overcommit and be killed on first touch.
    // (A dry run of the warp model touches only its sampled blocks.)
    if (bytes >= capacity_check_from && !cpu::warp::dry_run() && bytes > available_bytes()) return error_memory_allocation;
    if constexpr (cpu::guard::enabled) {
        *ptr = cpu::guard::allocate(bytes);
        if (*ptr == nullptr) return error_memory_allocation;
        if (!cpu::warp::register_allocation(*ptr, bytes)) {
            cpu::guard::release(*ptr);
            *ptr = nullptr;
            return error_memory_allocation;
        }
        held_bytes += bytes;
        ++allocations;
        return success;
    }
    const size_t total = (bytes + 2 * alignment - 1) / alignment * alignment;
    // Large blocks are 2 MiB aligned and backed by huge pages where the system allows: fewer page faults
    // on first touch and fewer TLB misses in the kernels' sweeps.
    const bool large = total >= huge_page_from;
    void* raw = large ? std::aligned_alloc(huge_page, (total + huge_page - 1) / huge_page * huge_page)
                      : std::aligned_alloc(alignment, total);
    if (raw == nullptr) return error_memory_allocation;
    if (!cpu::warp::register_allocation(static_cast<char*>(raw) + alignment, bytes)) {
        std::free(raw);
        return error_memory_allocation;
    }
    if (large) madvise(raw, total, MADV_HUGEPAGE);
    *reinterpret_cast<uint64_t*>(raw) = bytes;
    held_bytes += bytes;
    ++allocations;
    *ptr = static_cast<char*>(raw) + alignment;
    return success;
}

int release(void* ptr) {
    if (ptr == nullptr) return success;
    if constexpr (cpu::guard::enabled) {
        const size_t bytes = cpu::guard::size_of(ptr);
        if (bytes == 0) return error_invalid_device_pointer;
        cpu::warp::forget_allocation(ptr);
        held_bytes -= bytes;
        cpu::guard::release(ptr);
        return success;
    }
    cpu::warp::forget_allocation(ptr);
    void* raw = static_cast<char*>(ptr) - alignment;
    held_bytes -= *reinterpret_cast<uint64_t*>(raw);
    std::free(raw);
    return success;
}
}  // namespace

int malloc_device(void** ptr, size_t bytes) { return answer(allocate(ptr, bytes)); }
int free_device(void* ptr) { return answer(release(ptr)); }

int get_last_error() {
    const int e = last_error;
    last_error = success;
    return e;
}

int synchronize() { return success; }

namespace {
int copy_linear(void* dst, const void* src, size_t bytes, CopyKind kind) {
    if (bytes == 0) return success;
    if (dst == nullptr || src == nullptr) return error_invalid_value;
    const cpu::guard::OpenRange device(kind == CopyKind::host_to_device ? dst : src, bytes);
    if (!device.valid()) return error_invalid_value;
    parallel_copy(dst, src, bytes);
    return success;
}

int copy_pitched(void* dst, size_t dst_pitch, const void* src, size_t src_pitch, size_t width_bytes, size_t height,
                 CopyKind kind) {
    if (width_bytes == 0 || height == 0) return success;
    if (dst == nullptr || src == nullptr || width_bytes > dst_pitch || width_bytes > src_pitch) {
        return error_invalid_value;
    }
    if (dst_pitch > max_copy_pitch || src_pitch > max_copy_pitch) return error_invalid_pitch_value;
    const bool to_device = kind == CopyKind::host_to_device;
    const cpu::guard::OpenRange device(to_device ? dst : src, (height - 1) * (to_device ? dst_pitch : src_pitch) + width_bytes);
    if (!device.valid()) return error_invalid_value;
    struct Rows {
        char* dst;
        size_t dst_pitch;
        const char* src;
        size_t src_pitch;
        size_t width_bytes;
    } rows{static_cast<char*>(dst), dst_pitch, static_cast<const char*>(src), src_pitch, width_bytes};
    const int64_t count = int64_t(height);
    cpu::run_chunks(count, width_bytes * height >= parallel_copy_from ? share_of(count) : count,
                    [](void* p, int64_t first, int64_t last, void*) {
        const Rows& c = *static_cast<const Rows*>(p);
        for (int64_t r = first; r < last; ++r) {
            std::memcpy(c.dst + size_t(r) * c.dst_pitch, c.src + size_t(r) * c.src_pitch, c.width_bytes);
        }
    }, &rows);
    return success;
}

int fill(void* ptr, int value, size_t bytes) {
    if (bytes == 0) return success;
    if (ptr == nullptr) return error_invalid_value;
    const cpu::guard::OpenRange device(ptr, bytes);
    if (!device.valid()) return error_invalid_value;
    std::memset(ptr, value, bytes);
    return success;
}
}  // namespace

int copy(void* dst, const void* src, size_t bytes, CopyKind kind) { return answer(copy_linear(dst, src, bytes, kind)); }
int copy_2d(void* dst, size_t dst_pitch, const void* src, size_t src_pitch, size_t width_bytes, size_t height,
            CopyKind kind) {
    return answer(copy_pitched(dst, dst_pitch, src, src_pitch, width_bytes, height, kind));
}
int memset_device(void* ptr, int value, size_t bytes) {
    if (cpu::warp::dry_run()) return success;
    return answer(fill(ptr, value, bytes));
}

int malloc_host(void** ptr, size_t bytes) {
    *ptr = bytes == 0 ? nullptr : std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
    return answer(bytes != 0 && *ptr == nullptr ? error_memory_allocation : success);
}

int free_host(void* ptr) {
    std::free(ptr);
    return success;
}

void select_device(int) {}  // one device

uint32_t grid_x_limit() { return grid_x.load(std::memory_order_relaxed); }

DeviceLocation device_location() { return {1, 0}; }

bool host_reaches_device_memory() { return !cpu::guard::enabled; }

void share_with_host(const void* ptr) {
    if constexpr (cpu::guard::enabled) cpu::guard::open_for_good(ptr);
}

namespace cpu {

bool runs_v4_clones() {
#if defined(__x86_64__) && !defined(__clang__)
    // C_CUDA_PORTABLE_ONLY=1 keeps to the portable code (to compare the two).
    static const bool v4 = [] {
        const char* only = std::getenv("C_CUDA_PORTABLE_ONLY");
        if (only != nullptr && only[0] == '1') return false;
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512cd");
    }();
    return v4;
#else
    return false;
#endif
}

bool accept_launch(Dim3 grid, unsigned block, size_t shared_bytes, unsigned kernel_max_threads) {
    if (block == 0 || block > max_block_threads || grid.x == 0 || grid.y == 0 || grid.z == 0 ||
        grid.x > grid_x_limit() || grid.y > max_grid_yz || grid.z > max_grid_yz) {
        record(error_invalid_configuration);
        return false;
    }
    if (shared_bytes > max_shared_bytes) {
        record(error_invalid_value);
        return false;
    }
    if (block > kernel_max_threads) {  // more threads than the kernel was compiled for
        record(error_launch_out_of_resources);
        return false;
    }
    return true;
}

namespace {
// Blocks [0, blocks) of a launch in chunks of consecutive blocks: all on the calling thread when the
// launch is small, else handed out as threads come free (on a shared machine a descheduled thread then
// delays its own chunk instead of a fixed share of the launch).
void run_block_chunks(int64_t blocks, int64_t threads_per_block, ChunkTask task, void* ctx) {
    const cpu::guard::OpenAll device_memory;  // kernels reach every allocation, the host none outside launches
    const int64_t threads = pool_threads();
    if (blocks * threads_per_block < parallel_launch_from || threads == 1) {
        run_chunks(blocks, blocks, task, ctx);
        return;
    }
    run_chunks(blocks, std::max<int64_t>(1, blocks / (threads * 16)), task, ctx);
}
}  // namespace

void run_blocks(int64_t blocks, int64_t threads_per_block, BlockBody body, void* ctx) {
    struct Launch {
        BlockBody body;
        void* ctx;
        int64_t blocks;
    } launch{body, ctx, blocks};
    const ChunkTask run = [](void* p, int64_t first, int64_t last, void* shared) {
        const Launch& l = *static_cast<const Launch*>(p);
        for (int64_t i = first; i < last; ++i) l.body(l.ctx, reverse_order ? l.blocks - 1 - i : i, shared);
    };
    run_block_chunks(blocks, threads_per_block, run, &launch);
}

void run_block_ranges(int64_t blocks, int64_t threads_per_block, BlockRange body, void* ctx) {
    run_block_chunks(blocks, threads_per_block, body, ctx);
}

namespace testing {
uint64_t held_device_bytes() { return held_bytes.load(); }
uint64_t device_allocation_count() { return allocations.load(); }
void set_allocation_limit(uint64_t bytes) { allocation_limit = bytes; }
void set_grid_x_limit(uint32_t blocks) { grid_x = blocks == 0 ? max_grid_x : std::min(blocks, max_grid_x); }
}  // namespace testing

}  // namespace cpu
}  // namespace rt
