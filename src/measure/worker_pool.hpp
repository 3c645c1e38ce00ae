// WorkerPool: the process's helper threads for host-side work split into parts.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Hardware threads as the system reports them, at least 1.
int hardware_threads();

// The process's helper threads. run() is serialised; parts of one run never nest another run.
class WorkerPool {
public:
    using Task = std::function<void(int part, int parts)>;

    // Created on first use and never destroyed, so that no thread is joined while the process exits.
    static WorkerPool& instance();

    // Runs task(i, parts) for every part: part 0 on the caller, part i on worker i. Returns when all have
    // finished; the first exception of any part is rethrown here afterwards.
    void run(int parts, const Task& task);

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

private:
    WorkerPool() = default;
    void grow(int workers);

    std::mutex run_mutex_;            // one run at a time
    std::mutex mutex_;                // guards everything below
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    const Task* task_ = nullptr;
    int parts_ = 0;
    uint64_t generation_ = 0;         // bumped by every run; workers start when it changes
    int pending_ = 0;
    std::exception_ptr failure_;
};
