// The host threads that run launches and large copies: a pool of our own, under the policy of
// platform/host_threads.hpp (its size, its workers' start, a fresh pool in a child after fork()).
#pragma once
#include <cstdint>

namespace rt::cpu {

// Runs items [first, last) on a host thread whose block shared memory (max_shared_bytes) is `shared`.
using ChunkTask = void (*)(void* ctx, int64_t first, int64_t last, void* shared);

// Threads a parallel run uses, the caller included: host_threads(), read when the engine is loaded.
int pool_threads();

// Runs task over items [0, count) in chunks of `chunk` items, handed out in increasing order as threads
// come free; the calling thread takes part and returns when every chunk has finished. chunk >= count, or
// a pool of one thread, runs all on the calling thread, beside runs of other host threads; runs that use
// workers are serialised, as on one stream. A worker's shared memory is made with the worker, and a
// worker that cannot be made leaves its chunks to the others; a calling thread's is made on its first
// run on its own (one that cannot be made queues that thread's runs for the pool's instead).
void run_chunks(int64_t count, int64_t chunk, ChunkTask task, void* ctx);

}  // namespace rt::cpu
