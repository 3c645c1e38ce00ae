// Host-side outcome counting: histograms in first-occurrence order, the worker pool, and the strategies.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Distinct outcomes in the order of their first occurrence, and how often each occurred.
struct Histogram {
    std::vector<uint64_t> outcomes;
    std::vector<uint32_t> counts;
    size_t size() const { return outcomes.size(); }
};

// The largest sequence a histogram can count (its counts are 32 bits).
inline constexpr uint64_t max_histogram_outcomes = 0xFFFFFFFFu;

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
    int workers() const;

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

private:
    WorkerPool() = default;
    void grow(int workers);

    std::mutex run_mutex_;            // one run at a time
    mutable std::mutex mutex_;        // guards everything below
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    const Task* task_ = nullptr;
    int parts_ = 0;
    uint64_t generation_ = 0;         // bumped by every run; workers start when it changes
    int pending_ = 0;
    std::exception_ptr failure_;
};

// How a sequence is counted. Every strategy gives the same histogram; they differ in speed and memory.
enum class CountStrategy { linear, dense, hash_separate, hash_combined };

struct CountPlan {
    CountStrategy strategy = CountStrategy::linear;
    uint64_t dense_size = 0;   // dense: initial table size
    uint64_t dense_limit = 0;  // Lambda: the largest table a dense count may grow to
    uint64_t distinct = 0;     // hash: the distinct-count estimate D
};

// Picks the strategy of a sequence of n outcomes from samples of it.
CountPlan plan_count(const uint64_t* data, uint64_t n);
// Whether a sequence of n outcomes with this plan is worth counting in parts and merging (few distinct).
bool worth_splitting(const CountPlan& plan, uint64_t n);
// The distinct-count estimate D from two interleaved samples (n > 1024), capped at n.
uint64_t estimate_distinct(const uint64_t* data, uint64_t n);

// Counts one sequence; with threads > 1 and enough outcomes it is split over the pool and the parts are
// merged in order. The histogram does not depend on `threads`.
Histogram count_outcomes(const uint64_t* data, uint64_t n, int threads = hardware_threads());

// Counts each of `rows` rows of `shots` outcomes (row-major) as its own sequence.
std::vector<Histogram> count_rows(const uint64_t* data, uint64_t rows, uint64_t shots,
                                  int threads = hardware_threads());
