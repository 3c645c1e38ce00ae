// Host-side outcome counting: the strategies, the choice between them, and parallel and per-row counting.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/error_code.hpp"
#include "core/interrupt.hpp"
#include "measure/histogram.hpp"
#include "platform/host_threads.hpp"

// How a sequence is counted. Every strategy gives the same histogram; they differ in speed and memory.
enum class CountStrategy { linear, dense, hash_separate, hash_combined };

struct CountPlan {
    CountStrategy strategy = CountStrategy::linear;
    uint64_t dense_size = 0;   // dense: initial table size
    uint64_t dense_limit = 0;  // dense: the largest table the count may grow to before it moves to a hash
    uint64_t distinct = 0;     // hash: the estimated number of distinct outcomes (estimate_distinct)
};

// Picks the strategy of a sequence of n outcomes from samples of it.
CountPlan plan_count(const uint64_t* data, uint64_t n);
// Whether a sequence of n outcomes with this plan is worth counting in parts and merging (few distinct).
bool worth_splitting(const CountPlan& plan, uint64_t n);
// The number of distinct outcomes estimated from two interleaved samples (n > 1024), capped at n.
uint64_t estimate_distinct(const uint64_t* data, uint64_t n);

// Outcomes counted between two looks at a pending interrupt, where a count takes interrupts.
inline constexpr uint64_t count_piece = uint64_t(1) << 20;

// Whether a count that takes interrupts saw one (its threads look at the interrupt mark itself: the
// thread that takes interrupts is the caller's).
struct CountStop {
    std::atomic<bool> seen{false};
    bool now() {
        if (interrupt::marked.load(std::memory_order_relaxed)) seen.store(true, std::memory_order_relaxed);
        return seen.load(std::memory_order_relaxed);
    }
};

// Counts one sequence; with threads > 1 and enough outcomes it is split over the pool and the parts are
// merged in order. The histogram does not depend on `threads`. With a stop, a pending interrupt ends
// the count early (stop->seen; the histogram is then incomplete).
Histogram count_outcomes(const uint64_t* data, uint64_t n, int threads = rt::host_threads(), CountStop* stop = nullptr);

// Counts each of `rows` rows of `shots` outcomes (row-major) as its own sequence.
std::vector<Histogram> count_rows(const uint64_t* data, uint64_t rows, uint64_t shots,
                                  int threads = rt::host_threads(), CountStop* stop = nullptr);

// The histograms of rows x shots sampled outcomes (row-major): one of them all when `merged` or there is
// one row, else one per row. code::histogram_too_large, counting nothing, when a histogram would need
// more than max_histogram_outcomes outcomes. On a thread that takes interrupts, a pending one stops the
// count: code::interrupted, nothing in `out`.
ErrorCode count_histograms(const uint64_t* outcomes, uint64_t rows, uint64_t shots, bool merged,
                           std::vector<Histogram>& out);
