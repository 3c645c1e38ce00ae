// Histogram: the distinct outcomes of a sequence in first-occurrence order with their counts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Distinct outcomes in the order of their first occurrence, and how often each occurred.
struct Histogram {
    std::vector<uint64_t> outcomes;
    std::vector<uint32_t> counts;
    size_t size() const { return outcomes.size(); }
};

// The largest sequence a histogram can count (its counts are 32 bits).
inline constexpr uint64_t max_histogram_outcomes = 0xFFFFFFFFu;

// Whether counting rows x shots outcomes (one sequence when merged, else one per row) needs a longer one.
inline bool histogram_too_large(uint64_t rows, uint64_t shots, bool merged) {
    if (!merged) return shots > max_histogram_outcomes;
    return shots != 0 && rows > max_histogram_outcomes / shots;
}
