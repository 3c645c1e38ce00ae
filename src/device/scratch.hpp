// The engine's device scratch block, for temporaries that do not fit the caller's work buffer.
#pragma once
#include <cstdint>
#include <mutex>

#include "core/error_code.hpp"

// One block, grown when a call needs more and kept for later calls, so that repeating an operation
// allocates (and, on a GPU, synchronises on a free) only the first time. Calls from several host threads
// take it in turn: a ScratchHold keeps it from its first take() until the hold ends.
class ScratchHold {
public:
    ScratchHold();
    ScratchHold(const ScratchHold&) = delete;
    ScratchHold& operator=(const ScratchHold&) = delete;

    // Points *out at `bytes` bytes of scratch (content undefined), valid while the hold lasts. A smaller
    // block is freed before the larger one is allocated, so a refused growth returns the allocation's
    // code and leaves no block.
    ErrorCode take(uint64_t bytes, void** out);

private:
    std::unique_lock<std::mutex> hold_;
};

// Bytes the block holds now; 0 when there is none.
uint64_t device_scratch_bytes();

// Frees the block; the next call that needs scratch allocates anew.
void release_device_scratch();
