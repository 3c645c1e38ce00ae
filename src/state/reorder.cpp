// Reverse (reverse_qubits_kernel) and permutation (swap_bit_pairs_kernel) of qubits, in place.
#include "state/reorder.hpp"

#include "device/launch.hpp"

namespace {

// The low n bits of c in reverse order (n >= 1).
HOST_DEVICE uint64_t reverse_low_bits(uint64_t c, int n) {
    c = ((c >> 1) & 0x5555555555555555ull) | ((c & 0x5555555555555555ull) << 1);
    c = ((c >> 2) & 0x3333333333333333ull) | ((c & 0x3333333333333333ull) << 2);
    c = ((c >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((c & 0x0F0F0F0F0F0F0F0Full) << 4);
    c = ((c >> 8) & 0x00FF00FF00FF00FFull) | ((c & 0x00FF00FF00FF00FFull) << 8);
    c = ((c >> 16) & 0x0000FFFF0000FFFFull) | ((c & 0x0000FFFF0000FFFFull) << 16);
    c = (c >> 32) | (c << 32);
    return c >> (64 - n);
}

template <class Amp>
DEVICE void exchange(Amp& x, Amp& y) {
    const Amp t = x;
    x = y;
    y = t;
}

// With kd::TableRows this is reverse_qubits_table_kernel. The thread of the smaller index of each pair
// does the exchange.
template <class Amp, class Rows>
struct reverse_qubits_kernel {
    Amp* state;
    Rows rows;
    int64_t count;
    uint64_t mask;
    int n;
    DEVICE void operator()(int64_t t) const {
        if (t >= count) return;
        const int64_t r = t >> n;
        const uint64_t c = uint64_t(t) & mask;
        const uint64_t d = reverse_low_bits(c, n);
        if (d <= c) return;
        Amp* row = state + rows.base(r);
        exchange(row[c], row[d]);
    }
};

template <class Amp, class Rows>
struct swap_bit_pairs_kernel {
    Amp* state;
    Rows rows;
    int64_t count;
    uint64_t mask;
    int n;
    uint32_t pairs;
    QubitList first;
    QubitList second;
    DEVICE void operator()(int64_t t) const {
        if (t >= count) return;
        const int64_t r = t >> n;
        const uint64_t c = uint64_t(t) & mask;
        uint64_t d = c;
        for (uint32_t i = 0; i < pairs; ++i) {
            const int a = first.entries[i];
            const int b = second.entries[i];
            if (((d >> a) ^ (d >> b)) & 1) d ^= (uint64_t(1) << a) | (uint64_t(1) << b);
        }
        if (d <= c) return;
        Amp* row = state + rows.base(r);
        exchange(row[c], row[d]);
    }
};

void append(SwapPass& pass, int a, int b) {
    pass.first.entries[pass.count] = uint8_t(a);
    pass.second.entries[pass.count] = uint8_t(b);
    ++pass.count;
}

}  // namespace

ErrorCode reverse_qubits(const DeviceArray& state, const DeviceArray& work) {
    const ArrayView& v = state.primary;
    return with_state_layout(state, work, [&](auto* amps, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amps)>;
        return launch_items(reverse_qubits_kernel<Amp, decltype(rows)>{amps, rows, v.count, v.cols - 1,
                                                                        state.qubits()},
                            v.count);
    });
}

void plan_swap_passes(const int* sigma, int n, SwapPass& first, SwapPass& second) {
    bool visited[64] = {};
    int cycle[64];
    for (int p = 0; p < n; ++p) {
        if (visited[p]) continue;
        int length = 0;
        for (int c = p; !visited[c]; c = sigma[c]) {
            visited[c] = true;
            cycle[length++] = c;
        }
        if (length < 2) continue;
        const int half = (length - 1) / 2;
        for (int m = 0; m < half; ++m) append(first, cycle[m + 1], cycle[length - 1 - m]);
        for (int m = 0; m < half; ++m) append(second, cycle[m], cycle[length - 1 - m]);
        if (length % 2 == 0) append(second, cycle[length / 2 - 1], cycle[length / 2]);
    }
}

ErrorCode permute_qubits(const DeviceArray& state, const DeviceArray& work, const int64_t* order) {
    const int n = state.qubits();
    int sigma[64];
    for (int p = 0; p < n; ++p) {
        sigma[p] = state.default_order ? int(n - 1 - order[n - 1 - p]) : int(order[p]);
    }
    SwapPass passes[2];
    plan_swap_passes(sigma, n, passes[0], passes[1]);
    if (passes[0].count == 0 && passes[1].count == 0) return code::ok;
    const ArrayView& v = state.primary;
    return with_state_layout(state, work, [&](auto* amps, auto rows) -> ErrorCode {
        using Amp = std::remove_pointer_t<decltype(amps)>;
        for (const SwapPass& pass : passes) {
            if (pass.count == 0) continue;
            const swap_bit_pairs_kernel<Amp, decltype(rows)> kernel{amps, rows, v.count, v.cols - 1, n,
                                                                    pass.count, pass.first, pass.second};
            if (ErrorCode s = launch_items(kernel, v.count)) return s;
        }
        return code::ok;
    });
}
