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

// The hold of this thread that keeps the block, if any.
thread_local const ScratchHold* keeper = nullptr;
// The host staging room this thread's circuit reserved, if any.
thread_local std::vector<double>* staging_room = nullptr;
}  // namespace

ScratchHold::ScratchHold() : hold_(block_lock(), std::defer_lock) {}

ScratchHold::~ScratchHold() {
    if (keeper == this) keeper = nullptr;
}

ErrorCode ScratchHold::take(uint64_t bytes, void** out) {
    if (keeper == nullptr) {
        hold_.lock();
        keeper = this;
    }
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

HostStaging::HostStaging(size_t doubles) {
    if (staging_room != nullptr && staging_room->size() >= doubles) {
        data_ = staging_room->data();
    } else if (doubles <= in_place) {
        data_ = small_;
    } else {
        own_.resize(doubles);
        data_ = own_.data();
    }
}

HostStagingRoom::HostStagingRoom(size_t doubles) : room_(doubles), outer_(staging_room) {
    if (outer_ == nullptr || outer_->size() < doubles) staging_room = &room_;
}

HostStagingRoom::~HostStagingRoom() {
    if (staging_room == &room_) staging_room = outer_;
}

ErrorCode Reservation::take(const UploadNeeds& needs) {
    if (needs.scratch_bytes != 0) {
        void* block = nullptr;
        if (ErrorCode e = scratch_.take(needs.scratch_bytes, &block)) return e;
    }
    if (needs.staging_doubles != 0) staging_.emplace(needs.staging_doubles);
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
