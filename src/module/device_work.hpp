// Engine work on device memory from Python threads: the locks of the memory a call touches, and the
// interpreter lock released while a large state is worked on.
#pragma once
#include <nanobind/nanobind.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>

#include "core/small_list.hpp"
#include "device/device_array.hpp"
#include "module/lock_rule.hpp"

namespace nb = nanobind;

// Whether work on a state of rows x 2^n amplitudes runs with the interpreter lock released.
inline bool is_large_state(int n, int64_t rows) { return releases_interpreter_lock(this_backend, n, rows); }
// Whether every call releases it, whatever it touches (the cuda backend).
inline bool every_call_releases() { return is_large_state(0, 0); }

// The in-use locks of the distinct memory blocks of some arrays (a state and its views share one; a work
// buffer is locked by its first block), taken in address order so that two calls never wait on each
// other. Also tells whether the call is large enough to release the interpreter lock; a call on a state
// whose calls are collective (engine::is_collective) keeps it, so that it runs whole, one at a time.
class MemoryLocks {
public:
    // `large`: the call makes or fills a large state that is not among the arrays.
    MemoryLocks(std::initializer_list<const DeviceArray*> arrays, bool large = false);
    MemoryLocks(std::span<const DeviceArray* const> arrays, bool large = false);

    bool large() const { return large_; }
    // The work then runs under the interpreter lock, whatever the size.
    void keep_interpreter_lock() { large_ = false; }
    void lock();
    bool try_lock();
    void unlock();

private:
    void collect(const DeviceArray* const* arrays, size_t count);

    SmallList<std::mutex*, 4> locks_;
    int64_t count_ = 0;
    bool large_;
};

// Where every call releases the interpreter lock (the cuda backend), device memory is freed without it
// too, also when a Python object's last reference goes; called once, when the module loads.
void free_device_memory_unlocked();

// The calls that hold memory locks or are about to take them, in this process. A call counts itself in
// while it holds the interpreter lock, before it takes memory locks or lets the interpreter lock go, and
// counts itself out when it has let its memory go.
class LockingCalls {
public:
    LockingCalls() { in_progress.fetch_add(1, std::memory_order_acq_rel); }
    ~LockingCalls() { in_progress.fetch_sub(1, std::memory_order_release); }
    LockingCalls(const LockingCalls&) = delete;
    LockingCalls& operator=(const LockingCalls&) = delete;
    // Read under the interpreter lock: whether no call holds device memory or may take it. No other thread
    // can then start a call before this one lets the interpreter lock go.
    static bool none() {
#if defined(Py_GIL_DISABLED)
        return false;  // no interpreter lock keeps other threads out
#else
        return in_progress.load(std::memory_order_acquire) == 0;
#endif
    }

private:
    static inline std::atomic<int64_t> in_progress{0};
};

// Runs work() (which touches no Python object) holding the memory locks. A large call releases the
// interpreter lock for the whole of it; a small one keeps it unless another thread holds its memory,
// and then waits without it, so that no thread ever waits for the interpreter while holding memory.
// A small call while no call holds memory (LockingCalls::none) runs at once: no other thread can reach
// the memory before it ends, since that thread would need the interpreter lock first.
template <class F>
auto on_device(MemoryLocks locks, F&& work) -> decltype(work()) {
    if (!locks.large() && LockingCalls::none()) return work();
    const LockingCalls counted;
    if (!locks.large()) {
        if (!locks.try_lock()) {
            nb::gil_scoped_release unlocked;
            locks.lock();
        }
        std::lock_guard hold(locks, std::adopt_lock);
        return work();
    }
    nb::gil_scoped_release unlocked;
    std::lock_guard hold(locks);
    return work();
}
