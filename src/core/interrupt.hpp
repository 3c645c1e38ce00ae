// A pending interrupt (Ctrl-C) as long calls see it at their sweep and tile-group boundaries: marked by a
// signal handler (an atomic flag, safe there), seen only on a thread that takes interrupts, where the
// caller (who turns a stopped call into the interrupt's exception) has said so for the call.
#pragma once
#include <atomic>

namespace interrupt {

inline std::atomic<bool> marked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
inline thread_local bool taken_here = false;

// From a signal handler.
inline void mark() noexcept { marked.store(true, std::memory_order_relaxed); }
inline void clear() noexcept { marked.store(false, std::memory_order_relaxed); }
// Whether the calling thread's call is to stop at its next boundary.
inline bool pending() noexcept { return taken_here && marked.load(std::memory_order_relaxed); }

// While it lives (and `on`), the thread's calls stop at a boundary for a pending interrupt.
class Taken {
public:
    explicit Taken(bool on) : was_(taken_here) { taken_here = on; }
    ~Taken() { taken_here = was_; }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;

private:
    bool was_;
};

}  // namespace interrupt
