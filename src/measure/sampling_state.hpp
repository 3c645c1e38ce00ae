// The module-wide seed and draw counter of the sampling generator, and the one rule by which draws
// move the counter.
#pragma once
#include <cstdint>
#include <mutex>

#include "core/error_code.hpp"
#include "device/device_array.hpp"
#include "device/qubit_list.hpp"
#include "measure/collapse.hpp"

struct SamplingState {
    uint32_t seed = 0;
    uint64_t offset = 0;  // wraps modulo 2^64
};

SamplingState& sampling_state();
// Guards the SamplingState. A draw holds it from reading the counter until it has moved it, so draws
// of several host threads at once take the counters a serial run of them in some order would take.
std::mutex& sampling_lock();

// A new seed, and the counter back to 0: the same seed then gives the same draws.
inline void reseed_sampling(uint32_t seed) {
    std::lock_guard hold(sampling_lock());
    sampling_state() = {seed, 0};
}

// The counter rule. A call that draws `shots` outcomes for each of `rows` rows runs draw(seed, offset)
// with the module's seed and counter; its draws use counters offset ... offset + rows * shots - 1. Only
// when it answers code::ok does the counter move past them (modulo 2^64); any other code, or an
// exception, leaves it where it was.
template <class Draw>
ErrorCode draw_with_module_counter(int64_t rows, uint64_t shots, Draw&& draw) {
    std::lock_guard hold(sampling_lock());
    SamplingState& sampling = sampling_state();
    const ErrorCode c = draw(sampling.seed, sampling.offset);
    if (c == code::ok) sampling.offset += uint64_t(rows) * shots;
    return c;
}

// draw_samples (measure/sampler.hpp) under the counter rule: `shots` outcomes of every row to `host`.
ErrorCode sample_with_module_counter(const DeviceArray& state, const DeviceArray& work, const QubitList& measured,
                                     uint32_t k, uint64_t shots, uint64_t* host);

// collapse_measure (measure/collapse.hpp) under the counter rule: one outcome per row to `host`.
ErrorCode collapse_with_module_counter(const DeviceArray& state, const DeviceArray& work, const MeasuredBits& bits,
                                       uint64_t* host);
