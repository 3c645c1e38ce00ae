// When an engine call releases the interpreter lock: the one rule, by device backend (no Python here, so
// that the C++ tests check it).
#pragma once
#include <bit>
#include <cstdint>

enum class DeviceBackend { cpu, cuda };

#if defined(C_CUDA_DEVICE_CUDA)
inline constexpr DeviceBackend this_backend = DeviceBackend::cuda;
#else
inline constexpr DeviceBackend this_backend = DeviceBackend::cpu;
#endif

// On the cpu backend, calls on states of this many amplitudes (rows x 2^n) or more release it.
inline constexpr int64_t release_from_amplitudes = int64_t(1) << 16;

// Whether a call on rows x 2^n amplitudes (rows 0: a call that touches no state) releases the
// interpreter lock. On the cuda backend every call does, small ones included: each waits for the device
// (its launch status, a blocking copy) or frees device memory, and the other Python threads must not
// wait with it. On the cpu backend a small call keeps it: there releasing costs more than the work.
constexpr bool releases_interpreter_lock(DeviceBackend backend, int n, int64_t rows) {
    if (backend == DeviceBackend::cuda) return true;
    constexpr int release_bits = std::countr_zero(uint64_t(release_from_amplitudes));
    return n >= release_bits || (rows << n) >= release_from_amplitudes;  // rows < 2^33, n < 16: no overflow
}
