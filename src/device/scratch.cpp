// The engine's cached device scratch block and the lock its users take it by.
#include "device/scratch.hpp"

#include <pthread.h>

#include <new>

#include "device/device_array.hpp"

namespace {
// Lives for the process: freeing device memory while the runtime shuts down at exit is not safe.
ArrayView& block() {
    static auto* view = new ArrayView;
    return *view;
}

std::mutex& block_lock() {
    static std::mutex lock;
    // A child made by fork() has only the forking thread: a lock another thread held stays held there.
    [[maybe_unused]] static const int renewed_in_child = pthread_atfork(nullptr, nullptr, [] { new (&lock) std::mutex; });
    return lock;
}

void release_block() { block() = ArrayView{}; }
}  // namespace

ScratchHold::ScratchHold() : hold_(block_lock(), std::defer_lock) {}

ErrorCode ScratchHold::take(uint64_t bytes, void** out) {
    if (!hold_.owns_lock()) hold_.lock();
    ArrayView& b = block();
    if (b.data == nullptr || uint64_t(b.count) < bytes) {
        release_block();
        if (bytes > uint64_t(INT64_MAX)) return code::allocation_refused;
        if (ErrorCode s = allocate_view(b, int64_t(bytes), 0, 1, dtype_uint8)) {
            release_block();
            return s;
        }
    }
    *out = b.data;
    return code::ok;
}

uint64_t device_scratch_bytes() {
    std::lock_guard hold(block_lock());
    return block().data == nullptr ? 0 : uint64_t(block().count);
}

void release_device_scratch() {
    std::lock_guard hold(block_lock());
    release_block();
}
