// The warp model's recording side, shared by its hooks, its scopes and its replay (src/platform/cpu only).
//
// Nothing here throws: the model records on launch workers, where not even an exception can be raised
// once memory has run out. A block that cannot keep its accesses goes unrecorded, and the launch runs on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/cpu/warp_model.hpp"

namespace rt::cpu::warp {

// A growing array of trivially copyable T that answers a lack of memory with false.
template <class T>
class Buffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { std::free(data_); }

    bool reserve(size_t n) {
        if (n <= capacity_) return true;
        void* p = std::realloc(data_, n * sizeof(T));
        if (p == nullptr) return false;
        data_ = static_cast<T*>(p);
        capacity_ = n;
        return true;
    }
    bool push(const T& v) {
        if (size_ == capacity_ && !reserve(capacity_ == 0 ? 1024 : 2 * capacity_)) return false;
        data_[size_++] = v;
        return true;
    }
    // v at position `at`, the later ones moved up.
    bool insert(size_t at, const T& v) {
        if (!push(v)) return false;
        std::memmove(data_ + at + 1, data_ + at, (size_ - 1 - at) * sizeof(T));
        data_[at] = v;
        return true;
    }
    void erase(size_t at, size_t count = 1) {
        std::memmove(data_ + at, data_ + at + count, (size_ - at - count) * sizeof(T));
        size_ -= count;
    }
    void resize_down(size_t n) { size_ = n; }
    void release() {
        std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }
    size_t capacity() const { return capacity_; }
    T* begin() const { return data_; }
    T* end() const { return data_ + size_; }
    size_t size() const { return size_; }
    T& operator[](size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Accesses wider than this are recorded in pieces of it, as a device thread makes them.
constexpr uint32_t widest_access = 16;

struct Access {
    uintptr_t address;  // shared: the offset in the block's shared memory
    int32_t thread;     // -1: uniform for the block
    int32_t phase;      // barriers passed
    uint32_t bytes;     // 1 ... widest_access
    bool shared;
    bool write;
};

// What a sampled block left: its accesses in the order made (each thread's in its program order), and
// its arithmetic, by threads and by the block's uniform code.
struct BlockRecord {
    Buffer<Access> accesses;
    int64_t thread_flops = 0, uniform_flops = 0;
    int64_t thread_conversions = 0, uniform_conversions = 0;
    bool lost = false;  // memory ran out while recording: the block is left out
};

struct Range {
    uintptr_t begin, end;
};

// The host thread's while it runs a sampled block.
struct Recorder {
    BlockRecord* record;
    uintptr_t shared_begin;
    uintptr_t shared_bytes;
    const Buffer<Range>* allocations;  // live device allocations, by address
    Range hit;                         // the allocation of the last device access
    int thread;
    int phase;

    void note(uintptr_t address, size_t bytes, bool write) {
        const bool in_shared = address - shared_begin < shared_bytes;
        if (in_shared) {
            address -= shared_begin;
        } else if (address - hit.begin >= hit.end - hit.begin && !find_allocation(address)) {
            return;  // not device memory: the kernel's parameters, captures, the stack
        }
        for (size_t done = 0; done < bytes; done += widest_access) {
            const uint32_t piece = uint32_t(bytes - done < widest_access ? bytes - done : widest_access);
            if (!record->accesses.push({address + done, thread, phase, piece, in_shared, write})) return lose_record();
        }
    }
    bool find_allocation(uintptr_t address);
    void lose_record();  // and records nothing more of this block
};

// Null outside sampled blocks: the hooks' fast path is this one load and a branch.
extern thread_local Recorder* recorder __attribute__((tls_model("initial-exec")));

inline void note(const volatile void* p, size_t bytes, bool write) {
    if (Recorder* r = recorder; __builtin_expect(r != nullptr, 0)) r->note(uintptr_t(p), bytes, write);
}

// Working memory of replays, kept from one launch to the next.
struct ReplayScratch {
    Buffer<Access> lanes;
    Buffer<uint64_t> uniform_sectors;
};

// Adds the replay of one sampled block to f; false when there was no memory for it.
bool replay_block(const BlockRecord& record, ReplayScratch& scratch, LaunchCounts& f);

}  // namespace rt::cpu::warp
