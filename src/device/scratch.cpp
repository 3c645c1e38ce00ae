// The engine's cached device scratch block and the lock its users take it by.
#include "device/scratch.hpp"

#include <pthread.h>

#include <new>

#include "device/device_array.hpp"
#include "device/transfer.hpp"
#include "platform/runtime.hpp"

namespace {
// The block's memory: no DeviceBuffer, so that the buffers alive are the arrays' only, and the block goes
// with the last of them. Lives for the process: freeing device memory while the runtime shuts down at
// exit is not safe.
struct Block {
    void* data = nullptr;
    uint64_t bytes = 0;
};

Block& block() {
    static auto* b = new Block;
    return *b;
}

std::mutex& block_lock() {
    static std::mutex lock;
    // A child made by fork() has only the forking thread: a lock another thread held stays held there.
    [[maybe_unused]] static const int renewed_in_child = pthread_atfork(nullptr, nullptr, [] { new (&lock) std::mutex; });
    return lock;
}

void release_block() {
    free_device_memory(block().data);
    block() = Block{};
}

// When the last buffer goes, no call works on any array: the block is freed, unless a hold that is not a
// call's (a test's) has it.
void release_unless_held() {
    std::unique_lock hold(block_lock(), std::try_to_lock);
    if (hold.owns_lock()) release_block();
}
}  // namespace

ScratchHold::ScratchHold() : hold_(block_lock(), std::defer_lock) {}

ErrorCode ScratchHold::take(uint64_t bytes, void** out) {
    if (!hold_.owns_lock()) hold_.lock();
    Block& b = block();
    if (b.data == nullptr || b.bytes < bytes) {
        release_block();
        if (bytes == 0 || bytes > uint64_t(INT64_MAX)) return code::allocation_refused;
        void* data = nullptr;
        if (ErrorCode s = answered(rt::malloc_device(&data, bytes))) return s;
        [[maybe_unused]] static const bool hooked = (when_no_buffer_remains(release_unless_held), true);
        b = {data, bytes};
    }
    *out = b.data;
    return code::ok;
}

uint64_t device_scratch_bytes() {
    std::lock_guard hold(block_lock());
    return block().bytes;
}

void release_device_scratch() {
    std::lock_guard hold(block_lock());
    release_block();
}
