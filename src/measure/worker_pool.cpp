// The worker pool: threads created on demand, woken by a generation count, failures carried to the caller.
#include "measure/worker_pool.hpp"

#include <pthread.h>

#include <atomic>

int hardware_threads() {
    const unsigned h = std::thread::hardware_concurrency();
    return h == 0 ? 1 : int(h);
}

WorkerPool& WorkerPool::instance() {
    // A child made by fork() has none of the parent's workers, and a lock another parent thread held
    // stays held there: the child forgets the parent's pool and makes its own on first use.
    static std::atomic<WorkerPool*> pool{nullptr};
    [[maybe_unused]] static const int forgotten_in_child = pthread_atfork(nullptr, nullptr, [] { pool = nullptr; });
    WorkerPool* current = pool.load(std::memory_order_acquire);
    if (current != nullptr) return *current;
    auto* made = new WorkerPool;
    if (pool.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return *made;
    delete made;
    return *current;
}

void WorkerPool::grow(int workers) {
    std::lock_guard lock(mutex_);
    while (int(threads_.size()) < workers) {
        const int index = int(threads_.size()) + 1;
        threads_.emplace_back([this, index, seen = generation_] {
            uint64_t last = seen;
            std::unique_lock lk(mutex_);
            for (;;) {
                wake_.wait(lk, [&] { return generation_ != last; });
                last = generation_;
                if (index >= parts_) continue;
                const Task* task = task_;
                const int parts = parts_;
                lk.unlock();
                std::exception_ptr failure;
                try {
                    (*task)(index, parts);
                } catch (...) {
                    failure = std::current_exception();
                }
                lk.lock();
                if (failure && !failure_) failure_ = failure;
                if (--pending_ == 0) done_.notify_all();
            }
        });
    }
}

void WorkerPool::run(int parts, const Task& task) {
    if (parts < 2) {
        task(0, 1);
        return;
    }
    std::lock_guard serial(run_mutex_);
    grow(parts - 1);
    {
        std::lock_guard lock(mutex_);
        task_ = &task;
        parts_ = parts;
        pending_ = parts - 1;
        failure_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    std::exception_ptr mine;
    try {
        task(0, parts);
    } catch (...) {
        mine = std::current_exception();
    }
    std::unique_lock lock(mutex_);
    if (mine && !failure_) failure_ = mine;
    done_.wait(lock, [&] { return pending_ == 0; });
    task_ = nullptr;
    parts_ = 0;
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
}
