// Pauli expectation values: index masks of the strings, then the single-process or the distributed form.
#include "engine/pauli.hpp"

#include <vector>

#include "device/bit_order.hpp"
#include "distributed/pauli.hpp"
#include "engine/call.hpp"
#include "engine/call_scope.hpp"
#include "measure/pauli_expectation.hpp"

namespace engine {

ErrorCode pauli_expectations(DeviceArray& state, const DeviceArray& work, const int64_t* list, int64_t k,
                             const Pauli* paulis, int64_t M, ErrorCode read, double* host) {
    CallScope call(state, CallKind::pauli);
    const ErrorCode begun = call.begin(read, [&](CallHash& h) {
        if (read != code::ok) return;
        h.add(uint64_t(k)).add(uint64_t(M)).add_bytes(list, uint64_t(k) * 8).add_bytes(paulis, uint64_t(M * k));
    });
    if (begun != code::ok) return begun;
    // The string's character i acts on the qubit holding bit k - 1 - i of a value over the list.
    int64_t bits[64];
    BitOrder(whole_qubits(state), state.default_order).bits_most_significant_first(list, k, bits);
    std::vector<PauliTerm> terms(static_cast<size_t>(M), PauliTerm{0, 0, 0});
    for (int64_t j = 0; j < M; ++j) {
        for (int64_t i = 0; i < k; ++i) {
            const uint64_t bit = uint64_t(1) << bits[i];
            const Pauli p = paulis[j * k + i];
            if (p == Pauli::X || p == Pauli::Y) terms[size_t(j)].flips |= bit;
            if (p == Pauli::Z || p == Pauli::Y) terms[size_t(j)].signs |= bit;
            if (p == Pauli::Y) ++terms[size_t(j)].ys;
        }
    }
    if (call.spread()) return distributed_pauli_expectations(state, work, terms.data(), M, host);
    return ::pauli_expectations(state, work, terms.data(), M, host);
}

}  // namespace engine
