// WorkerPool: the process's helper threads for host-side work split into parts.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "platform/host_threads.hpp"

// The process's helper threads under the policy of platform/host_threads.hpp: host_threads() - 1 workers,
// started together by the first run of several parts. run() is serialised; parts of one run never nest
// another run.
class WorkerPool {
public:
    using Task = std::function<void(int part, int parts)>;

    static WorkerPool& instance() { return rt::process_pool<WorkerPool>(); }

    // Runs task(i, parts) for every part i. Of the T threads that take part (the caller and the workers,
    // at most `parts`), thread t runs parts t, t + T, t + 2T, ..., the caller being thread 0. Returns when
    // all have finished; the first exception of any part is rethrown here afterwards.
    void run(int parts, const Task& task);

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

private:
    template <class Pool>
    friend Pool& rt::process_pool();
    WorkerPool() = default;
    void start_workers();
    [[noreturn]] void work(int index, uint64_t seen);

    std::mutex run_mutex_;            // one run at a time; guards started_ and workers_
    bool started_ = false;
    int workers_ = 0;
    std::mutex mutex_;                // guards everything below
    std::condition_variable wake_;
    std::condition_variable done_;
    const Task* task_ = nullptr;
    int parts_ = 0;
    int threads_ = 0;                 // threads taking part in the current run
    uint64_t generation_ = 0;         // bumped by every run; workers start when it changes
    int pending_ = 0;
    std::exception_ptr failure_;
};
