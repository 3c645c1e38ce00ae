// The memory locks of an engine call: distinct blocks in address order, and the large-state rule.
#include "module/device_work.hpp"

#include <algorithm>
#include <bit>
#include <functional>

#include "engine/call.hpp"

bool is_large_state(int n, int64_t rows) {
    constexpr int release_bits = std::countr_zero(uint64_t(release_from_amplitudes));
    return n >= release_bits || (rows << n) >= release_from_amplitudes;  // rows < 2^33, n < 16: no overflow
}

MemoryLocks::MemoryLocks(std::initializer_list<const DeviceArray*> arrays, bool large) : large_(large) {
    collect(arrays.begin(), arrays.size());
}

MemoryLocks::MemoryLocks(std::span<const DeviceArray* const> arrays, bool large) : large_(large) {
    collect(arrays.data(), arrays.size());
}

void MemoryLocks::collect(const DeviceArray* const* arrays, size_t count) {
    locks_.resize(int64_t(count));
    for (size_t i = 0; i < count; ++i) {
        const DeviceArray& a = *arrays[i];
        if (a.primary.buffer) locks_[count_++] = &a.primary.buffer->in_use;
        if (a.is_state() && is_large_state(a.qubits(), a.rows())) large_ = true;
    }
    for (size_t i = 0; i < count; ++i) {
        if (engine::is_collective(*arrays[i])) large_ = false;
    }
    std::mutex** first = locks_.data();
    std::sort(first, first + count_, std::less<std::mutex*>());
    count_ = std::unique(first, first + count_) - first;
}

void MemoryLocks::lock() {
    for (int64_t i = 0; i < count_; ++i) locks_[i]->lock();
}

bool MemoryLocks::try_lock() {
    for (int64_t i = 0; i < count_; ++i) {
        if (!locks_[i]->try_lock()) {
            while (i-- > 0) locks_[i]->unlock();
            return false;
        }
    }
    return true;
}

void MemoryLocks::unlock() {
    for (int64_t i = count_; i-- > 0;) locks_[i]->unlock();
}
