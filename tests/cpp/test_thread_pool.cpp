// The launch pool: every item of a run exactly once whatever the chunking, over many back-to-back runs and
// from several calling threads, and each thread's shared memory its own while chunks run side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/cpu/thread_pool.hpp"
#include "platform/runtime.hpp"

namespace {

struct Run {
    std::atomic<int>* seen;
    int64_t chunk;
    std::atomic<int> faults{0};  // a range not starting a chunk, or shared memory changed under a chunk
};

void count_items(void* p, int64_t first, int64_t last, void* shared) {
    Run& run = *static_cast<Run*>(p);
    if (first % run.chunk != 0 || last <= first) ++run.faults;
    unsigned char* bytes = static_cast<unsigned char*>(shared);
    std::memcpy(bytes, &first, sizeof first);
    std::memcpy(bytes + rt::max_shared_bytes - sizeof first, &first, sizeof first);
    for (int64_t i = first; i < last; ++i) run.seen[i].fetch_add(1, std::memory_order_relaxed);
    int64_t head = 0, tail = 0;
    std::memcpy(&head, bytes, sizeof head);
    std::memcpy(&tail, bytes + rt::max_shared_bytes - sizeof tail, sizeof tail);
    if (head != first || tail != first) ++run.faults;
}

// Runs `rounds` times over a table of shapes; returns the runs in which an item was not run exactly once.
int bad_runs(int rounds) {
    const struct {
        int64_t count, chunk;
    } shapes[] = {{1, 1}, {7, 1}, {1000, 1}, {1000, 7}, {1000, 999}, {1000, 1000}, {1000, 5000}, {60000, 3}};
    std::vector<std::atomic<int>> seen(60000);
    int bad = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& s : shapes) {
            for (int64_t i = 0; i < s.count; ++i) seen[i].store(0);
            Run run{seen.data(), s.chunk};
            rt::cpu::run_chunks(s.count, s.chunk, count_items, &run);
            bool once = run.faults == 0;
            for (int64_t i = 0; i < s.count; ++i) once = once && seen[i].load() == 1;
            bad += once ? 0 : 1;
        }
    }
    return bad;
}

TEST(ThreadPool, BackToBackRunsRunEveryItemOnce) { EXPECT_EQ(bad_runs(300), 0); }

TEST(ThreadPool, RunsFromSeveralCallingThreadsRunEveryItemOnce) {
    std::atomic<int> bad{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) callers.emplace_back([&] { bad += bad_runs(40); });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
