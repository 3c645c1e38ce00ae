// Outcome counting: every strategy gives the first-occurrence histogram, whatever the number of threads.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "measure/counting.hpp"
#include "measure/worker_pool.hpp"

namespace {

// Serves as the oracle for the other tests: `at` maps each outcome to its index in the two
// parallel vectors, so the first occurrence fixes the position and later ones only raise the
// count. For {9, 4, 9} it gives outcomes {9, 4} and counts {2, 1}.
Histogram reference(const uint64_t* data, uint64_t n) {
    Histogram h;
    std::unordered_map<uint64_t, size_t> at;
    for (uint64_t i = 0; i < n; ++i) {
        // The size is taken before the push_back below, so it is the index a new outcome is about
        // to get; emplace leaves an existing entry as it is.
        auto [it, fresh] = at.emplace(data[i], h.size());
        if (fresh) {
            h.outcomes.push_back(data[i]);
            h.counts.push_back(1);
        } else {
            ++h.counts[it->second];
        }
    }
    return h;
}

// Compares vectors, so the order of the outcomes must agree too, not only their counts.
void expect_same(const Histogram& a, const Histogram& b, const std::string& what) {
    EXPECT_EQ(a.outcomes, b.outcomes) << what;
    EXPECT_EQ(a.counts, b.counts) << what;
}

// Enough outcomes that 16 threads split them (16 * 131072), so the parallel paths run.
constexpr uint64_t big = 16 * 131072 + 12345;

struct Sequence {
    const char* name;
    std::vector<uint64_t> data;
    // The strategy plan_count must pick for `data`; count_outcomes is not told it.
    CountStrategy strategy;
};

std::vector<Sequence> sequences() {
    // A fixed seed gives the same data on every run.
    std::mt19937_64 g(20261218);
    std::vector<Sequence> s;
    s.push_back({"linear", {5, 3, 5, 1}, CountStrategy::linear});

    std::vector<uint64_t> dense(big);
    for (auto& x : dense) x = g() % 1000;
    s.push_back({"dense", dense, CountStrategy::dense});

    // The sampled maximum is small, later outcomes are not: the table grows, then the hash takes over.
    std::vector<uint64_t> growing(big);
    for (uint64_t i = 0; i < big; ++i) growing[i] = i % 7 == 3 ? (g() % 64) << (i % 50) : g() % 100;
    // Puts a 1 at every multiple of big / 128 = 16480, so a sample taken at that stride sees no
    // large value although many lie in between.
    for (uint64_t i = 0; i < big; i += big / 128) growing[i] = 1;
    s.push_back({"dense then hash", growing, CountStrategy::dense});

    std::vector<uint64_t> keys(1000);
    // Bit 40 is set in each key, which puts all of them far beyond a table indexed by outcome; the
    // 1000 keys then repeat about 2100 times each.
    for (auto& k : keys) k = g() | (uint64_t(1) << 40);
    std::vector<uint64_t> few(big);
    for (auto& x : few) x = keys[g() % keys.size()];
    s.push_back({"hash, separate arrays", few, CountStrategy::hash_separate});

    // Mostly distinct and above 2^20.
    std::vector<uint64_t> distinct(300000);
    // The product is taken in 64 bits and reduced modulo a prime above the length, so no two
    // entries are equal: i = 1 gives 2^21 + 427799 = 2524951.
    for (uint64_t i = 0; i < distinct.size(); ++i) distinct[i] = (uint64_t(1) << 21) + i * 2654435761u % 1000003u;
    s.push_back({"hash, combined slots", distinct, CountStrategy::hash_combined});
    return s;
}

TEST(CountOutcomes, EveryStrategyMatchesTheReferenceWithOneAndManyThreads) {
    for (const Sequence& s : sequences()) {
        const uint64_t n = s.data.size();
        // Ties each sequence to its strategy; without this check a changed choice could leave one
        // path untested while the histograms still match.
        EXPECT_EQ(plan_count(s.data.data(), n).strategy, s.strategy) << s.name;
        const Histogram expected = reference(s.data.data(), n);
        // Neither 3 nor 16 divides big = 2109497, so the long sequences that use it cannot be cut
        // into equal parts.
        for (int threads : {1, 3, 16}) {
            expect_same(count_outcomes(s.data.data(), n, threads), expected,
                        std::string(s.name) + ", threads " + std::to_string(threads));
        }
    }
}

// The expected vectors are written out by hand, which makes this check independent of reference().
TEST(CountOutcomes, SmallSequenceKeepsFirstOccurrenceOrder) {
    const uint64_t data[] = {5, 3, 5, 1};
    const Histogram h = count_outcomes(data, 4, 1);
    EXPECT_EQ(h.outcomes, (std::vector<uint64_t>{5, 3, 1}));
    EXPECT_EQ(h.counts, (std::vector<uint32_t>{2, 1, 1}));
}

// Per-row counting: rows at least as many as threads, fewer rows cut into pieces, and one row.
TEST(CountRows, RowsMatchTheirReferencesWithOneAndManyThreads) {
    std::mt19937_64 g(7);
    const struct {
        uint64_t rows, shots, range;
    } shapes[] = {{40, 5000, 300}, {3, 600000, 50}, {2, 400000, uint64_t(1) << 40}, {1, 300000, 17}};
    // Against 16 threads, 40 rows are the many-row case, 3 and 2 rows the cut-up case. The range
    // 2^40 makes nearly every shot its own outcome, while the other ranges repeat heavily.
    for (const auto& shape : shapes) {
        std::vector<uint64_t> data(shape.rows * shape.shots);
        for (auto& x : data) x = g() % shape.range;
        for (int threads : {1, 16}) {
            const std::vector<Histogram> hs = count_rows(data.data(), shape.rows, shape.shots, threads);
            ASSERT_EQ(hs.size(), shape.rows);
            for (uint64_t r = 0; r < shape.rows; ++r) {
                expect_same(hs[r], reference(data.data() + r * shape.shots, shape.shots),
                            "rows " + std::to_string(shape.rows) + " row " + std::to_string(r) + " threads " +
                                std::to_string(threads));
            }
        }
    }
}

// More rows than 16-bit generation tags: the tags must be cleared when the generation wraps, or
// entries of earlier rows would be taken for this row's.
TEST(CountRows, HashTablesSurviveTheGenerationWrap) {
    const uint64_t rows = 70000, shots = 9;
    std::vector<uint64_t> data(rows * shots);
    for (uint64_t r = 0; r < rows; ++r) {
        // All rows draw from the same 11 keys, so a stale entry would match a later row's key. The
        // squares modulo 11 are 0, 1, 4, 9, 5, 3, 3, 5, 9: six outcomes in nine shots, three of
        // them seen twice.
        for (uint64_t j = 0; j < shots; ++j) data[r * shots + j] = (uint64_t(1) << 30) + (r + j * j) % 11;
    }
    ASSERT_EQ(plan_count(data.data(), shots).strategy, CountStrategy::hash_combined);
    // One thread takes all 70000 rows; shared among 16, each would see about 4375 and stay below
    // 65536 generations.
    const std::vector<Histogram> hs = count_rows(data.data(), rows, shots, 1);
    // These rows lie on both sides of 65536, so the check does not depend on the exact row at
    // which the tag wraps.
    for (uint64_t r = 65530; r < 65545; ++r) {
        expect_same(hs[r], reference(data.data() + r * shots, shots), "row " + std::to_string(r));
    }
    expect_same(hs[rows - 1], reference(data.data() + (rows - 1) * shots, shots), "last row");
}

TEST(CountOutcomes, RefusesHistogramsBeyond32BitCounts) {
    const uint64_t two16 = uint64_t(1) << 16, two32 = uint64_t(1) << 32;
    EXPECT_TRUE(histogram_too_large(two16, two16, true));        // 2^32 outcomes in one histogram
    // 2^16 * (2^16 - 1) = 4294901760 still fits a 32-bit count.
    EXPECT_FALSE(histogram_too_large(two16, two16 - 1, true));
    EXPECT_FALSE(histogram_too_large(1, two32 - 1, true));
    EXPECT_FALSE(histogram_too_large(two16, two16, false));      // per row only the shots count
    EXPECT_FALSE(histogram_too_large(two32, 2, false));
    EXPECT_TRUE(histogram_too_large(1, two32, false));
    // 2^32 * 2^32 is 2^64, which wraps to 0 in 64 bits and would pass a plain comparison of the
    // product.
    EXPECT_TRUE(histogram_too_large(two32, two32, true));        // the product would overflow
}

// A count on a thread that takes interrupts stops for a pending one between its pieces and hands back
// nothing; elsewhere, or with none pending, it counts everything.
TEST(CountHistograms, APendingInterruptStopsACountThatTakesIt) {
    std::vector<uint64_t> data(3 * count_piece);
    std::mt19937_64 gen(11);
    for (uint64_t& x : data) x = gen() % 1000;
    const Histogram expected = reference(data.data(), data.size());
    // With one row, merged and per-row counting both give a single histogram, so `expected` serves
    // both modes.
    for (bool merged : {true, false}) {
        std::vector<Histogram> out;
        interrupt::mark();
        {
            EXPECT_EQ(count_histograms(data.data(), 1, data.size(), merged, out), 0) << "not taken here";
            ASSERT_EQ(out.size(), 1u);
            expect_same(out[0], expected, "not taken");
            // From here to the end of the block this thread takes interrupts; the call above ran
            // before it and had to ignore the pending one.
            const interrupt::Taken taken(true);
            EXPECT_EQ(count_histograms(data.data(), 3, count_piece, merged, out), code::interrupted);
            // `out` still held the earlier call's histogram, so being empty shows that the
            // interrupted call dropped it.
            EXPECT_TRUE(out.empty());
            interrupt::clear();
            EXPECT_EQ(count_histograms(data.data(), 1, data.size(), merged, out), 0);
            ASSERT_EQ(out.size(), 1u);
            expect_same(out[0], expected, "none pending");
        }
        interrupt::clear();
    }
}

TEST(WorkerPool, RunsEveryPartOnceAndRethrowsAfterAllEnded) {
    WorkerPool& pool = WorkerPool::instance();
    std::vector<std::atomic<int>> hits(6);
    pool.run(6, [&](int part, int parts) {
        EXPECT_EQ(parts, 6);
        ++hits[size_t(part)];
    });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);

    std::atomic<int> finished{0};
    EXPECT_THROW(pool.run(4,
                          [&](int part, int) {
                              // The three other parts must still finish: they use `finished` by
                              // reference, and it is read as soon as run has thrown.
                              if (part == 2) throw std::runtime_error("part 2");
                              ++finished;
                          }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 3);

    int calls = 0;
    pool.run(1, [&](int part, int parts) {
        EXPECT_EQ(part, 0);
        EXPECT_EQ(parts, 1);
        ++calls;
    });
    EXPECT_EQ(calls, 1);
}

// More parts than threads: every part once, on at most host_threads() threads, part 0 on the caller.
TEST(WorkerPool, SpreadsManyPartsOverHostThreads) {
    constexpr int parts = 37;
    std::vector<std::atomic<int>> hits(parts);
    std::mutex mutex;
    std::set<std::thread::id> ran_on;
    // A default id stands for no thread, so the last check fails if part 0 never ran.
    std::thread::id first;
    WorkerPool::instance().run(parts, [&](int part, int count) {
        EXPECT_EQ(count, parts);
        ++hits[size_t(part)];
        // Parts may run at the same time, and neither the set nor `first` is atomic as the hit
        // counters are.
        std::lock_guard lock(mutex);
        ran_on.insert(std::this_thread::get_id());
        if (part == 0) first = std::this_thread::get_id();
    });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    EXPECT_LE(int(ran_on.size()), rt::host_threads());
    EXPECT_EQ(first, std::this_thread::get_id());
}

}  // namespace
