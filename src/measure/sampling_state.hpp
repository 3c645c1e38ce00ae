// The module-wide seed and draw counter of the sampling generator.
#pragma once
#include <cstdint>

struct SamplingState {
    uint32_t seed = 0;
    uint64_t offset = 0;  // wraps modulo 2^64
};

SamplingState& sampling_state();
