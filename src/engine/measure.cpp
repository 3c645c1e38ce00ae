// Measurements: the single-process operations on a state held whole, their distributed forms (which
// restore the single-process layout and add the processes' partial sums in its order) on a spread one.
#include "engine/measure.hpp"

#include "distributed/measure.hpp"
#include "engine/call.hpp"
#include "engine/call_scope.hpp"
#include "measure/collapse.hpp"
#include "measure/density.hpp"
#include "measure/norms.hpp"
#include "measure/probabilities.hpp"
#include "measure/sampling_state.hpp"

namespace engine {

namespace {

// All of entries is hashed, not just the first k, so the unused tail must hold the same values on
// every process for the call to agree.
void describe_measured(CallHash& h, uint64_t form, const QubitList& measured, uint32_t k) {
    h.add(form).add(k).add_bytes(measured.entries, sizeof(measured.entries));
}

}  // namespace

// The :: reaches the global function; without it this one would call itself without end.
void reseed_sampling(uint32_t seed) { ::reseed_sampling(seed); }

void measured_qubits_as_bits(const DeviceArray& state, const int64_t* qubits, int64_t count, QubitList& measured) {
    int64_t bits[64];
    BitOrder(whole_qubits(state), state.default_order).bits_least_significant_first(qubits, count, bits);
    // The bits of a state's index lie below 64, so they fit a byte. Entries from count on are left
    // as they came, and describe_measured hashes those too.
    for (int64_t j = 0; j < count; ++j) measured.entries[j] = uint8_t(bits[j]);
}

ErrorCode probabilities(DeviceArray& state, const DeviceArray& work, const int64_t* measured, int64_t k,
                        ErrorCode read, void* host) {
    CallScope call(state, CallKind::probabilities);
    const ErrorCode begun = call.begin(read, [&](CallHash& h) {
        // A null list has its own flag, so it does not agree with an explicit list of every qubit.
        // After a failed read the list is not touched, as it may be null or incomplete.
        h.add(measured == nullptr);
        if (read == code::ok && measured != nullptr) h.add_bytes(measured, uint64_t(k) * 8);
    });
    if (begun != code::ok) return begun;
    if (call.spread()) return distributed_probabilities(state, work, measured, k, host);
    return measure_probabilities(state, work, measured, k, host);
}

ErrorCode row_sums(DeviceArray& state, const DeviceArray& work, bool tolerance_given, double tolerance,
                   ErrorCode read, double* host) {
    CallScope call(state, CallKind::norm);
    // The sums do not depend on the tolerance; hashing it stops processes that would judge the
    // same sums by different limits. Its bytes are compared, so 0.0 and -0.0 differ.
    const ErrorCode begun =
        call.begin(read, [&](CallHash& h) { h.add(!tolerance_given).add_bytes(&tolerance, 8); });
    if (begun != code::ok) return begun;
    if (call.spread()) return distributed_row_sum(state, work, host);
    return ::row_sums(state, work, host);
}

ErrorCode sample(DeviceArray& state, const DeviceArray& work, const QubitList& measured, uint32_t k, uint64_t shots,
                 uint64_t form, ErrorCode read, uint64_t* host) {
    CallScope call(state, CallKind::sample);
    const ErrorCode begun = call.begin(read, [&](CallHash& h) {
        h.add(shots);
        describe_measured(h, form, measured, k);
    });
    if (begun != code::ok) return begun;
    if (call.spread()) return distributed_samples(state, work, measured, k, shots, host);
    return sample_with_module_counter(state, work, measured, k, shots, host);
}

ErrorCode collapse(DeviceArray& state, const DeviceArray& work, const QubitList& measured, uint32_t k,
                   uint64_t form, ErrorCode read, uint64_t* host) {
    CallScope call(state, CallKind::collapse);
    const ErrorCode begun = call.begin(read, [&](CallHash& h) { describe_measured(h, form, measured, k); });
    if (begun != code::ok) return begun;
    // The whole state's qubit count is needed, not the slice's: 6 qubits over 4 processes leave 4
    // index bits in a slice, but a measured bit can be 5.
    const MeasuredBits bits = measured_bits(whole_qubits(state), measured, k);
    if (call.spread()) return distributed_collapse(state, work, bits, host);
    return collapse_with_module_counter(state, work, bits, host);
}

ErrorCode density(DeviceArray& state, const DeviceArray& work, const int64_t* i, const int64_t* j, int64_t K,
                  ErrorCode read, void* host) {
    CallScope call(state, CallKind::density);
    // Only a state held whole gets past this line, so the index pairs need no hash in begin().
    if (call.spread()) return code::unsuitable_arrays;
    if (ErrorCode e = call.begin(read)) return e;
    return density_elements(state, work, i, j, K, host);
}

}  // namespace engine
