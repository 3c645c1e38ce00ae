// The circuit planner: groups keep the gates' order, hold every gate exactly once, and fit one tile.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "gates/circuit.hpp"

namespace {

// Feeds random and hand-written gate footprints to plan_circuit and checks the groups it returns.
// The random test walks the groups with a running index, so a gap, an overlap or a reordering
// shows up as a group whose first gate is not the next expected one. Tiled groups are held to the
// tile's width and untiled groups to a single gate. The two smaller tests pin exact groupings.
TEST(CircuitPlan, GroupsKeepOrderCoverEveryGateOnceAndFitATile) {
    std::mt19937_64 gen(2026);
    for (int n : {3, 11, 12, 20, 30}) {
        std::vector<GateFootprint> gates(400);
        for (GateFootprint& g : gates) {
            const int width = int(gen() % 4);  // 0 to 3 bits: phases, pairs, triples
            // Draws can hit the same bit twice, so width is only an upper bound on the bits set,
            // and width 0 leaves the footprint empty.
            for (int j = 0; j < width; ++j) g.bits |= uint64_t(1) << (gen() % n);
            g.tiles = gen() % 10 != 0;
        }
        gates[7].bits = (uint64_t(1) << n) - 1;  // wider than any tile once n exceeds it
        for (int tile : {4, 11}) {
            // A tile cannot use more bits than the state has: n = 3 with tile 11 gives a limit of
            // 3.
            const int t = std::min(n, tile);
            const std::vector<CircuitGroup> groups = plan_circuit(gates, n, tile, tile_low_bits);
            size_t next = 0;
            for (const CircuitGroup& group : groups) {
                ASSERT_EQ(group.first, next) << "n " << n << ", tile " << tile;
                ASSERT_GE(group.count, 1u);
                next += group.count;
                uint64_t bits = 0;
                for (size_t i = group.first; i < group.first + group.count; ++i) bits |= gates[i].bits;
                if (group.tiled) {
                    EXPECT_LE(std::popcount(group.bits), t);
                    // The group's bits may be a superset of what its gates touch; only a gate bit
                    // missing from them is an error.
                    EXPECT_EQ(bits & ~group.bits, 0u);
                    for (size_t i = group.first; i < group.first + group.count; ++i) EXPECT_TRUE(gates[i].tiles);
                } else {
                    EXPECT_EQ(group.count, 1u);
                }
            }
            EXPECT_EQ(next, gates.size());
        }
    }
}

TEST(CircuitPlan, OneGroupWhenTheWholeStateFitsATile) {
    const std::vector<GateFootprint> gates{{0b101, true}, {0b011, true}, {0b110, true}};
    const std::vector<CircuitGroup> groups = plan_circuit(gates, 3, 11, tile_low_bits);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_TRUE(groups[0].tiled);
    EXPECT_EQ(groups[0].count, 3u);
}

TEST(CircuitPlan, AGateWithoutATileFormStandsAlone) {
    // Gate 1 splits the run, so the expected groups are {0}, {1} and {2, 3}.
    const std::vector<GateFootprint> gates{{1, true}, {2, false}, {4, true}, {8, true}};
    const std::vector<CircuitGroup> groups = plan_circuit(gates, 20, 11, tile_low_bits);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[1].first, 1u);
    EXPECT_FALSE(groups[1].tiled);
    EXPECT_EQ(groups[2].count, 2u);
}

}  // namespace
