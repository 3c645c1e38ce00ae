// Pauli-string rotations and their kernels: pauli_z_rotation_kernel (no flips), pauli_rotation_kernel.
#include "gates/pauli_rotation.hpp"

#include <bit>

#include "device/bit_index.hpp"
#include "gates/gate_plan.hpp"

namespace {

template <class Amp, class Rows>
struct pauli_z_rotation_kernel {
    Amp* state;
    Rows rows;
    int64_t items;
    uint64_t col_mask;
    int shift;  // n
    uint64_t z_mask;
    double cos_half, sin_half;
    DEVICE void operator()(int64_t g) const {
        if (g < items) span(g, 1);
    }
    // The amplitudes below the lowest z bit share one sign.
    DEVICE void run(int64_t first, int64_t count) const {
        const uint64_t stretch = z_mask == 0 ? col_mask + 1 : lowest_bit(z_mask);
        run_stretches(*this, first, count, items, stretch < col_mask + 1 ? stretch : col_mask + 1);
    }
    DEVICE void span(int64_t g, int64_t count) const {
        const uint64_t col = uint64_t(g) & col_mask;
        const int64_t row = g >> shift;
        const double sigma = 1.0 - 2.0 * double(kd::popcount(col & z_mask) & 1);
        const double kappa = sigma * sin_half;
        const double c = cos_half;
        Amp* s = state + rows.base(row) + int64_t(col);
        each_in_span(count, [&](int64_t j) {
            const Coeff a = kd::widen(s[j]);
            s[j] = kd::narrow<Amp>(kd::fma(a.re, c, a.im * kappa), a.im * c - a.re * kappa);
        }, s);
    }
};

template <class Amp, class Rows>
struct pauli_rotation_kernel {
    Amp* state;
    Rows rows;
    int64_t items;
    int shift;  // n - 1
    uint64_t inner_mask;
    uint64_t pivot_mask;
    uint64_t flip_mask;
    uint64_t sign_mask;
    double cos_half, sin_half;
    double phase;       // the string's phase i^(number of Ys): its real part if real_phase, else its imaginary part
    bool real_phase;    // then the pair couples through -i sin, else through a real +-sin
    DEVICE void operator()(int64_t g) const {
        if (g < items) span(g, 1);
    }
    // Pairs that differ only below the lowest flipped and the lowest sign bit are consecutive and share
    // one sign.
    DEVICE void run(int64_t first, int64_t count) const {
        const uint64_t stretch = lowest_bit(flip_mask | sign_mask);
        run_stretches(*this, first, count, items, stretch < inner_mask + 1 ? stretch : inner_mask + 1);
    }
    // Each member is updated as c * own + k * partner by one formula, with k = -i sin P[own, partner]
    // formed from an exact +-1 times sin: its bits then do not depend on which member the lowest flipped
    // bit makes the first, so a relabelling of the qubits (a distributed layout) gives the same bits.
    DEVICE void span(int64_t g, int64_t count) const {
        const uint64_t x = uint64_t(g) & inner_mask;
        const uint64_t i0 = insert_zero(x, pivot_mask);
        Amp* base = state + rows.base(g >> shift);
        Amp* s0 = base + i0;
        Amp* s1 = base + (i0 ^ flip_mask);
        const double f = phase * (1.0 - 2.0 * double(kd::popcount(i0 & sign_mask) & 1));  // +-1
        const double c = cos_half;
        const double k0 = -f * sin_half;
        if (real_phase) {  // P symmetric: c * own - i k * partner, one k for both
            each_in_span(count, [&](int64_t j) {
                const Coeff a = kd::widen(s0[j]);
                const Coeff b = kd::widen(s1[j]);
                s0[j] = kd::narrow<Amp>(kd::fma(-k0, b.im, a.re * c), kd::fma(k0, b.re, a.im * c));
                s1[j] = kd::narrow<Amp>(kd::fma(-k0, a.im, b.re * c), kd::fma(k0, a.re, b.im * c));
            }, s0, s1);
        } else {  // P antisymmetric: c * own + k * partner, k of opposite signs
            const double k1 = f * sin_half;
            each_in_span(count, [&](int64_t j) {
                const Coeff a = kd::widen(s0[j]);
                const Coeff b = kd::widen(s1[j]);
                s0[j] = kd::narrow<Amp>(kd::fma(k0, b.re, a.re * c), kd::fma(k0, b.im, a.im * c));
                s1[j] = kd::narrow<Amp>(kd::fma(k1, a.re, b.re * c), kd::fma(k1, a.im, b.im * c));
            }, s0, s1);
        }
    }
};

}  // namespace

ErrorCode apply_pauli_rotation(DeviceArray& state, const DeviceArray& work, uint64_t x_mask, uint64_t y_mask,
                               uint64_t z_mask, double sin_half, double cos_half) {
    if (state.rows() == 0) return code::ok;
    const int n = state.qubits();
    const uint64_t flip = x_mask | y_mask;
    if (flip == 0) {
        const int64_t items = state.primary.count;
        const uint64_t col_mask = state.primary.cols - 1;
        return launch_each(state, work, items, 1, [&](auto* amp, auto rows, int64_t) {
            return kernel_for<pauli_z_rotation_kernel>(amp, rows, items, col_mask, n, z_mask, cos_half, sin_half);
        });
    }
    const int64_t items = state.primary.count / 2;
    const uint64_t inner_mask = (uint64_t(1) << (n - 1)) - 1;
    const uint64_t pivot_mask = (flip & (~flip + 1)) - 1;  // the bits below the lowest flipped bit
    const uint64_t sign_mask = y_mask | z_mask;
    const int ys = std::popcount(y_mask) % 4;  // the phase i^ys: 1, i, -1, -i
    const bool real_phase = ys % 2 == 0;
    const double phase = ys < 2 ? 1.0 : -1.0;
    return launch_each(state, work, items, 1, [&](auto* amp, auto rows, int64_t) {
        return kernel_for<pauli_rotation_kernel>(amp, rows, items, n - 1, inner_mask, pivot_mask, flip, sign_mask,
                                                 cos_half, sin_half, phase, real_phase);
    });
}
