// The warp model's recording side, shared by its hooks, its scopes and its replay (src/platform/cpu only).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/cpu/warp_model.hpp"

namespace rt::cpu::warp {

struct Access {
    uintptr_t address;  // shared: the offset in the block's shared memory
    int32_t thread;     // -1: uniform for the block
    int32_t phase;      // barriers passed
    uint32_t bytes;
    bool shared;
    bool write;
};

// What a sampled block left: its accesses in the order made (each thread's in its program order), and
// its arithmetic, by threads and by the block's uniform code.
struct BlockRecord {
    std::vector<Access> accesses;
    int64_t thread_flops = 0, uniform_flops = 0;
    int64_t thread_conversions = 0, uniform_conversions = 0;
};

struct Range {
    uintptr_t begin, end;
};

// The host thread's while it runs a sampled block.
struct Recorder {
    BlockRecord* record;
    uintptr_t shared_begin;
    uintptr_t shared_bytes;
    const std::vector<Range>* allocations;  // live device allocations, by address
    Range hit;                              // the allocation of the last device access
    int thread;
    int phase;

    void note(uintptr_t address, size_t bytes, bool write) {
        bool in_shared = address - shared_begin < shared_bytes;
        if (in_shared) {
            address -= shared_begin;
        } else if (address - hit.begin >= hit.end - hit.begin && !find_allocation(address)) {
            return;  // not device memory: the kernel's parameters, captures, the stack
        }
        record->accesses.push_back({address, thread, phase, uint32_t(bytes), in_shared, write});
    }
    bool find_allocation(uintptr_t address);
};

// Null outside sampled blocks: the hooks' fast path is this one load and a branch.
extern thread_local Recorder* recorder __attribute__((tls_model("initial-exec")));

inline void note(const volatile void* p, size_t bytes, bool write) {
    if (Recorder* r = recorder; __builtin_expect(r != nullptr, 0)) r->note(uintptr_t(p), bytes, write);
}

// Adds the replay of one sampled block to f.
void replay_block(const BlockRecord& record, LaunchFigures& f);

}  // namespace rt::cpu::warp
