// Qubit reset (a collapse whose survivors move to 0), preparation, and insert_qubit_state_kernel.
#include "state/initialize.hpp"

#include <memory>

#include "device/bit_index.hpp"
#include "device/launch.hpp"
#include "device/work_buffer.hpp"
#include "gates/single_target.hpp"
#include "measure/collapse.hpp"
#include "platform/runtime.hpp"

namespace {

// Block b: row b >> (n - k), unlisted bits b & (2^(n-k) - 1). Writes v[j] * a, a being the amplitude
// whose listed bits are 0, to every index of the block's group.
template <class Amp, class Rows>
struct insert_qubit_state_kernel {
    Amp* state;
    Rows rows;
    int n;
    const kd::complex128* v;
    QubitList entries;  // entry i receives bit k - 1 - i of j
    uint32_t k;
    QubitList unlisted;
    uint32_t u;
    int64_t items_per_block() const { return int64_t(1) << k; }
    static size_t shared_bytes(unsigned) { return sizeof(kd::complex128); }  // the group's amplitude
    DEVICE void operator()(kd::Block& b) const {
        auto* a = b.shared<kd::complex128>();
        const int64_t block = b.index();
        const int64_t r = block >> (n - int(k));
        const uint64_t base = scatter_bits(uint64_t(block) & ((uint64_t(1) << (n - int(k))) - 1), unlisted, u);
        Amp* row = state + rows.base(r);
        b.single([&] { *a = kd::widen(row[base]); });
        b.sync();
        b.each([&](int t) {
            for (int64_t j = t; j < (int64_t(1) << k); j += b.size()) {
                uint64_t index = base;
                for (uint32_t i = 0; i < k; ++i) index |= ((uint64_t(j) >> (k - 1 - i)) & 1) << entries.entries[i];
                const kd::complex128 w = v[j], x = *a;
                row[index] = kd::narrow<Amp>(w.re * x.re - w.im * x.im, w.im * x.re + w.re * x.im);
            }
        });
    }
};

}  // namespace

ErrorCode reset_qubits(const DeviceArray& state, const DeviceArray& work, const int64_t* qubits, int64_t count,
                       uint32_t seed, uint64_t offset) {
    // A collapse onto the listed bits whose survivors move to listed bits 0; no outcome is read back.
    const MeasuredBits bits = listed_bits(state.qubits(), state.default_order, qubits, count);
    return collapse_measure(state, work, bits, seed, offset, nullptr, Survivors::move_to_zero);
}

ErrorCode reserve_qubit_state(const DeviceArray& work, int64_t k, QubitStateRoom& room) {
    const uint64_t amplitudes = uint64_t(1) << k;
    const WorkBuffer w(work);
    room.data = w.at<kd::complex128>(0);
    if (uint64_t(w.words()) / 2 < amplitudes) {
        if (ErrorCode s = allocate_view(room.temporary, int64_t(amplitudes), 0, 16, dtype_complex128)) return s;
        room.data = room.temporary.data;
    }
    return code::ok;
}

ErrorCode insert_qubit_state(const DeviceArray& state, const DeviceArray& work, const QubitStateRoom& room,
                             const int64_t* qubits, int64_t k, const kd::complex128* v) {
    const int n = state.qubits();
    const uint64_t amplitudes = uint64_t(1) << k;
    if (ErrorCode s = to_device(room.data, v, amplitudes * 16)) return s;

    int64_t listed[64];
    state.bit_order().bits_most_significant_first(qubits, k, listed);
    QubitList entries;
    uint64_t mask = 0;
    for (int64_t i = 0; i < k; ++i) {
        entries.entries[i] = uint8_t(listed[i]);
        mask |= uint64_t(1) << listed[i];
    }
    QubitList unlisted;
    uint32_t u = 0;
    for (int p = 0; p < n; ++p) {
        if (!((mask >> p) & 1)) unlisted.entries[u++] = uint8_t(p);
    }
    const auto* dv = static_cast<const kd::complex128*>(room.data);
    return with_state_layout(state, work, [&](auto* amps, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amps)>;
        const insert_qubit_state_kernel<Amp, decltype(rows)> kernel{amps, rows, n, dv, entries, uint32_t(k), unlisted, u};
        return launch_sequence(over_blocks(kernel, state.rows() << (n - k), threads_per_block));
    });
}

ErrorCode prepare_qubits(DeviceArray& state, const DeviceArray& work, const int64_t* qubits, int64_t k, int64_t p,
                         const kd::complex128* alpha, const kd::complex128* beta) {
    int64_t bits[64];
    std::copy(qubits, qubits + k, bits);
    state.bit_order().to_bits(bits, k);
    // A reset qubit reads 0, so (alpha, beta) is the first column of the matrix applied to it.
    const int64_t matrices = p < 0 ? 1 : p;
    std::unique_ptr<Matrix2x2[]> m(new Matrix2x2[size_t(matrices)]);
    for (int64_t i = 0; i < matrices; ++i) m[i] = Matrix2x2{alpha[i], {0, 0}, beta[i], {0, 0}};
    return apply_matrix_1q(state, work, bits, k, p, m.get());
}
