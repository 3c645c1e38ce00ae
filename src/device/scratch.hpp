// The engine's device scratch block, for temporaries that do not fit the caller's work buffer.
#pragma once
#include <cstdint>

#include "core/error_code.hpp"

// One block, grown when a call needs more and kept for later calls, so that repeating an operation
// allocates (and, on a GPU, synchronises on a free) only the first time. Not locked: engine calls run
// one at a time on the thread that holds the interpreter lock, and each finishes with its scratch
// before returning.

// Points *out at `bytes` bytes of scratch (content undefined). A smaller block is freed before the
// larger one is allocated, so a refused growth returns the allocation's code and leaves no block.
ErrorCode device_scratch(uint64_t bytes, void** out);

// Bytes the block holds now; 0 when there is none.
uint64_t device_scratch_bytes();

// Frees the block; the next call that needs scratch allocates anew.
void release_device_scratch();
