// The cycle decomposition of qubit permutations into two passes of disjoint bit exchanges.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "state/reorder.hpp"

namespace {

// Only the first `count` entries of `first` and `second` are read, matched by index.
std::vector<std::pair<int, int>> pairs_of(const SwapPass& pass) {
    std::vector<std::pair<int, int>> out;
    for (uint32_t i = 0; i < pass.count; ++i) out.emplace_back(pass.first.entries[i], pass.second.entries[i]);
    return out;
}

// Flipping both bits when they differ exchanges them; equal bits need no change. Pair order would
// matter only if pairs shared a bit, which `disjoint` rules out.
uint64_t apply(const SwapPass& pass, uint64_t x) {
    for (auto [a, b] : pairs_of(pass)) {
        if (((x >> a) ^ (x >> b)) & 1) x ^= (uint64_t(1) << a) | (uint64_t(1) << b);
    }
    return x;
}

// A pair of equal positions fails too, since it exchanges nothing.
bool disjoint(const SwapPass& pass) {
    uint64_t used = 0;
    for (auto [a, b] : pairs_of(pass)) {
        const uint64_t bits = (uint64_t(1) << a) | (uint64_t(1) << b);
        if (a == b || (used & bits)) return false;
        used |= bits;
    }
    return true;
}

TEST(SwapPasses, ThreeCycleAndTransposition) {
    // Old bit 1 must reach position 0: the first pass moves it to 2, the second from 2 to 0.
    const int cycle[] = {1, 2, 0};
    SwapPass a, b;
    plan_swap_passes(cycle, 3, a, b);
    EXPECT_EQ(pairs_of(a), (std::vector<std::pair<int, int>>{{1, 2}}));
    EXPECT_EQ(pairs_of(b), (std::vector<std::pair<int, int>>{{0, 2}}));
    const int swap[] = {1, 0, 2};
    SwapPass c, d;
    plan_swap_passes(swap, 3, c, d);
    // A lone transposition leaves the first pass empty.
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(pairs_of(d), (std::vector<std::pair<int, int>>{{0, 1}}));
}

// Every permutation of up to 7 bits: two passes of disjoint pairs put old bit sigma[p] at position p.
TEST(SwapPasses, TwoDisjointPassesRealiseEveryPermutation) {
    for (int n = 1; n <= 7; ++n) {
        std::vector<int> sigma(static_cast<size_t>(n));
        // `next_permutation` visits all n! orders only when started from the sorted one.
        std::iota(sigma.begin(), sigma.end(), 0);
        do {
            SwapPass a, b;
            plan_swap_passes(sigma.data(), n, a, b);
            ASSERT_TRUE(disjoint(a) && disjoint(b));
            for (int p = 0; p < n; ++p) {
                // Single-bit inputs suffice because exchanges move each bit independently of the
                // others' values.
                ASSERT_EQ(apply(b, apply(a, uint64_t(1) << sigma[size_t(p)])), uint64_t(1) << p) << n;
            }
        } while (std::next_permutation(sigma.begin(), sigma.end()));
    }
}

}  // namespace
