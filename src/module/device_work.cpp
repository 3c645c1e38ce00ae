// The memory locks of an engine call (distinct blocks in address order), the large-state rule, and frees
// without the interpreter lock where every call releases it.
#include "module/device_work.hpp"

#include <functional>

#include "engine/call.hpp"
#include "platform/runtime.hpp"

namespace {
// Frees device memory outside the interpreter lock and builds the ordered mutex list that guards
// an engine call. A free lets the interpreter lock go only if this thread holds it, the pointer is
// non-null and the interpreter is not shutting down. Both MemoryLocks constructors go through
// collect, and lock, try_lock and unlock then walk the sorted list it leaves.
int free_unlocked(void* ptr) {
#if PY_VERSION_HEX >= 0x030D0000
    const bool finalizing = Py_IsFinalizing();
#else
    const bool finalizing = _Py_IsFinalizing();
#endif
    if (ptr == nullptr || finalizing || !PyGILState_Check()) return rt::free_device(ptr);
    nb::gil_scoped_release unlocked;
    return rt::free_device(ptr);
}
}  // namespace

void free_device_memory_unlocked() {
    if (every_call_releases()) set_device_free(free_unlocked);
}

MemoryLocks::MemoryLocks(std::initializer_list<const DeviceArray*> arrays, bool large)
    : large_(large || every_call_releases()) {
    collect(arrays.begin(), arrays.size());
}

MemoryLocks::MemoryLocks(std::span<const DeviceArray* const> arrays, bool large)
    : large_(large || every_call_releases()) {
    collect(arrays.data(), arrays.size());
}

void MemoryLocks::collect(const DeviceArray* const* arrays, size_t count) {
    locks_.resize(int64_t(count));
    for (size_t i = 0; i < count; ++i) {
        const DeviceArray& a = *arrays[i];
        if (a.primary.buffer) locks_[count_++] = &a.primary.buffer->in_use;
        if (a.is_state() && is_large_state(a.qubits(), a.rows())) large_ = true;
    }
    // Runs after the first loop so that one collective state overrides a large one, whatever their
    // order in the call.
    for (size_t i = 0; i < count; ++i) {
        if (engine::is_collective(*arrays[i])) large_ = false;
    }
    // In address order without repeats; a call names a few arrays, so an insertion does it.
    std::mutex** l = locks_.data();
    // Sorted insertion in place: for addresses 30, 10, 30 the list becomes [30], then [10, 30],
    // and the second 30 is skipped. Repeats must go, since locking a std::mutex twice from one
    // thread is undefined.
    int64_t kept = 0;
    for (int64_t i = 0; i < count_; ++i) {
        std::mutex* m = l[i];
        int64_t j = kept;
        while (j > 0 && std::less<std::mutex*>()(m, l[j - 1])) --j;
        if (j > 0 && l[j - 1] == m) continue;
        for (int64_t k = kept; k > j; --k) l[k] = l[k - 1];
        l[j] = m;
        ++kept;
    }
    count_ = kept;
}

void MemoryLocks::lock() {
    for (int64_t i = 0; i < count_; ++i) locks_[i]->lock();
}

bool MemoryLocks::try_lock() {
    for (int64_t i = 0; i < count_; ++i) {
        // All or nothing: if the third lock is busy, the second and first are released again.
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
