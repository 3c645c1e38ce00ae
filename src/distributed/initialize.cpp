// Distributed preparation: the listed qubits local, then the single process's kernels on the slice.
#include "distributed/initialize.hpp"

#include <limits>

#include "distributed/distribution.hpp"

ErrorCode distributed_prepare(DeviceArray& s, const DeviceArray& w, const int64_t* qubits, int64_t k, int64_t p,
                              const kd::complex128* alpha, const kd::complex128* beta) {
    const Distribution& d = *s.distribution;
    // Qubits [first, i) are local and renumbered in `run`; a global one ends the run before it swaps.
    int64_t run[64];
    int64_t first = 0;
    const auto flush = [&](int64_t end) -> ErrorCode {
        if (end == first) return code::ok;
        // One pair for all, or pairs first ... end - 1.
        const int64_t values = p < 0 ? -1 : end - first;
        const int64_t at = p < 0 ? 0 : first;
        return prepare_qubits(s, w, run, end - first, values, alpha + at, beta + at);
    };
    for (int64_t i = 0; i < k; ++i) {
        const int64_t b = logical_bit(s, qubits[i]);
        if (d.holder[b] >= d.local()) {
            if (ErrorCode e = flush(i)) return e;
            first = i;
            // Out goes the local qubit listed latest after this one (or not at all).
            const auto next_use = [&](int x) {
                for (int64_t j = i + 1; j < k; ++j) {
                    if (logical_bit(s, qubits[j]) == x) return j;
                }
                return std::numeric_limits<int64_t>::max();
            };
            if (ErrorCode e = make_local(s, uint64_t(1) << b, next_use)) return e;
        }
        run[i - first] = slice_qubit(s, b);
    }
    return flush(k);
}

ErrorCode distributed_insert(DeviceArray& s, const DeviceArray& w, const QubitStateRoom& room, const int64_t* qubits,
                             int64_t k, const kd::complex128* v) {
    uint64_t needed = 0;
    for (int64_t i = 0; i < k; ++i) needed |= uint64_t(1) << logical_bit(s, qubits[i]);
    if (ErrorCode e = make_local(s, needed)) return e;
    int64_t slice[64];
    for (int64_t i = 0; i < k; ++i) slice[i] = slice_qubit(s, logical_bit(s, qubits[i]));
    return insert_qubit_state(s, w, room, slice, k, v);
}
