// The engine's one random generator: counter-based Philox2x32 with 10 rounds, and its uniform variate.
#pragma once
#include <cstdint>

#include "platform/kernel.hpp"

// The 64-bit output block (x1 << 32 | x0) for one counter value under the 32-bit key. Counter based,
// so every sample draws from its own counter and the order in which threads run never matters.
HOST_DEVICE uint64_t philox2x32_10(uint64_t counter, uint32_t key) {
    uint32_t x0 = uint32_t(counter);
    uint32_t x1 = uint32_t(counter >> 32);
    for (uint32_t i = 0; i < 10; ++i) {
        const uint32_t round_key = key + i * 0x9E3779B9u;
        const uint64_t p = uint64_t(0xD256D193u) * x0;
        const uint32_t next_x0 = uint32_t(p >> 32) ^ round_key ^ x1;
        x1 = uint32_t(p);
        x0 = next_x0;
    }
    return (uint64_t(x1) << 32) | x0;
}

// A double in [0, 1) from the top 53 bits of the block: exact, and never 1.
HOST_DEVICE double uniform_variate(uint64_t counter, uint32_t key) {
    return double(philox2x32_10(counter, key) >> 11) * 0x1p-53;
}
