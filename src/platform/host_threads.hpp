// The one policy of the host thread pools (the cpu backend's launch pool, the measurement worker pool):
// how many threads a pool uses, how its workers start, and how a pool lives and is renewed after fork().
#pragma once
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <new>
#include <thread>
#include <utility>

namespace rt {

// Threads a pool uses, the caller included: OMP_NUM_THREADS when it starts with a positive number (at
// most 1024), else the processors this process may run on. Read once, on first use (the cpu backend's
// launch pool reads it when the engine is loaded).
inline int host_threads() {
    static const int count = [] {
        if (const char* text = std::getenv("OMP_NUM_THREADS")) {
            char* end = nullptr;
            const long n = std::strtol(text, &end, 10);
            if (end != text && n > 0) return int(std::min<long>(n, 1024));
        }
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0) return CPU_COUNT(&allowed);
        return int(std::max(1u, std::thread::hardware_concurrency()));
    }();
    return count;
}

// Starts a detached worker running body(); false when no thread can be made (the pool then has fewer).
// Workers take no asynchronous signal (the interpreter handles those on its own threads); faults stay
// deliverable, so that the device guard reports them. No worker is ever joined: see process_pool.
template <class Body>
bool start_worker(Body&& body) {
    sigset_t blocked, previous;
    sigfillset(&blocked);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&blocked, s);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    bool started = true;
    try {
        std::thread(std::forward<Body>(body)).detach();
    } catch (const std::exception&) {  // no memory or no thread left
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

// The process's pool of type Pool, made on first use, in static storage and never destroyed: its workers
// wait in it until the process ends. A child made by fork() has only the forking thread, none of the
// parent's workers, and any lock another parent thread held stays held there: the child gets a fresh pool
// (whose workers start on its first parallel run), made over the parent's, which is left unused.
template <class Pool>
Pool& process_pool() {
    alignas(Pool) static unsigned char storage[sizeof(Pool)];
    static Pool* const pool = new (storage) Pool;
    [[maybe_unused]] static const int renewed_in_child = pthread_atfork(nullptr, nullptr, [] { new (storage) Pool; });
    return *pool;
}

}  // namespace rt
