// The worker pool: threads started together, woken by a generation count, failures carried to the caller.
#include "measure/worker_pool.hpp"

#include <algorithm>

namespace {

// Parts first, first + stride, ... of a run of `parts`; the first exception, once all of them have run.
std::exception_ptr run_parts(const WorkerPool::Task& task, int first, int stride, int parts) {
    std::exception_ptr failure;
    // With 7 parts and a stride of 3, first = 0 takes parts 0, 3 and 6, first = 1 takes 1 and 4,
    // and first = 2 takes 2 and 5.
    for (int part = first; part < parts; part += stride) {
        try {
            task(part, parts);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    return failure;
}

}  // namespace

void WorkerPool::start_workers() {
    started_ = true;
    for (int index = 1; index < rt::host_threads(); ++index) {
        // Stopping at the first refusal keeps the indices an unbroken 1 ... workers_, which run
        // relies on when it counts pending workers. Copying generation_ now, before run bumps it,
        // lets a worker that is slow to reach its wait still notice that run.
        if (!rt::start_worker([this, index, seen = generation_] { work(index, seen); })) break;
        ++workers_;
    }
}

void WorkerPool::work(int index, uint64_t seen) {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        // A worker outside the run is not counted in pending_. One that wakes after the run has
        // ended finds threads_ = 0 and also goes back to waiting, so it never touches the cleared
        // task_.
        if (index >= threads_) continue;
        const Task* task = task_;
        const int parts = parts_, threads = threads_;
        lock.unlock();
        const std::exception_ptr failure = run_parts(*task, index, threads, parts);
        lock.lock();
        if (failure && !failure_) failure_ = failure;
        if (--pending_ == 0) done_.notify_all();
    }
}

void WorkerPool::run(int parts, const Task& task) {
    if (parts < 2) {
        task(0, 1);
        return;
    }
    std::lock_guard serial(run_mutex_);
    if (!started_) start_workers();
    const int threads = std::min(parts, workers_ + 1);
    if (threads == 1) {
        if (const std::exception_ptr failure = run_parts(task, 0, 1, parts)) std::rethrow_exception(failure);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        task_ = &task;
        parts_ = parts;
        threads_ = threads;
        pending_ = threads - 1;
        failure_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    const std::exception_ptr mine = run_parts(task, 0, threads, parts);
    std::unique_lock lock(mutex_);
    if (mine && !failure_) failure_ = mine;
    // Waits even when the caller's own parts failed, because workers still use the caller's task
    // through task_.
    done_.wait(lock, [&] { return pending_ == 0; });
    task_ = nullptr;
    parts_ = threads_ = 0;
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
}
