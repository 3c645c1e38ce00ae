// The one SamplingState of the loaded module, and the sampler and collapse measurement drawing under it.
#include "measure/sampling_state.hpp"

#include <pthread.h>

#include <new>

#include "measure/sampler.hpp"

SamplingState& sampling_state() {
    static SamplingState state;
    return state;
}

std::mutex& sampling_lock() {
    static std::mutex lock;
    // A child made by fork() has only the forking thread: a lock another thread held stays held there.
    [[maybe_unused]] static const int renewed_in_child = pthread_atfork(nullptr, nullptr, [] { new (&lock) std::mutex; });
    return lock;
}

ErrorCode sample_with_module_counter(const DeviceArray& state, const DeviceArray& work, const QubitList& measured,
                                     uint32_t k, uint64_t shots, uint64_t* host) {
    return draw_with_module_counter(state.rows(), shots, [&](uint32_t seed, uint64_t offset) {
        return draw_samples(state, work, measured, k, shots, seed, offset, host);
    });
}

ErrorCode collapse_with_module_counter(const DeviceArray& state, const DeviceArray& work, const MeasuredBits& bits,
                                       uint64_t* host) {
    return draw_with_module_counter(state.rows(), 1, [&](uint32_t seed, uint64_t offset) {
        return collapse_measure(state, work, bits, seed, offset, host);
    });
}
