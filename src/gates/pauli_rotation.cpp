// Pauli-string rotations and their kernels: pauli_z_rotation_kernel (no flips), pauli_rotation_kernel.
#include "gates/pauli_rotation.hpp"

#include <bit>

#include "gates/gate_math.hpp"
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
        if (g >= items) return;
        const uint64_t col = uint64_t(g) & col_mask;
        const int64_t row = g >> shift;
        const double sigma = 1.0 - 2.0 * double(kd::popcount(col & z_mask) & 1);
        const double kappa = sigma * sin_half;
        Amp& s = state[rows.base(row) + int64_t(col)];
        const Coeff a = kd::widen(s);
        s = kd::narrow<Amp>(kd::fma(a.re, cos_half, a.im * kappa), a.im * cos_half - a.re * kappa);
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
    Coeff phase;
    DEVICE void operator()(int64_t g) const {
        if (g >= items) return;
        const uint64_t x = uint64_t(g) & inner_mask;
        const uint64_t i0 = gate_math::insert_zero(x, pivot_mask);
        const uint64_t i1 = i0 ^ flip_mask;
        Amp* base = state + rows.base(g >> shift);
        const Coeff a = kd::widen(base[i0]);
        const Coeff b = kd::widen(base[i1]);
        const double sigma = 1.0 - 2.0 * double(kd::popcount(i0 & sign_mask) & 1);
        const double wr = phase.re * sigma;
        const double wi = phase.im * sigma;
        const double u = wi * sin_half;
        const double v = wr * sin_half;
        base[i0] = kd::narrow<Amp>(kd::fma(b.im, v, a.re * cos_half - u * b.re), (a.im * cos_half - u * b.im) - b.re * v);
        base[i1] = kd::narrow<Amp>(kd::fma(a.im, v, kd::fma(u, a.re, b.re * cos_half)),
                                   kd::fma(u, a.im, b.im * cos_half) - a.re * v);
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
    static constexpr Coeff powers_of_i[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const int64_t items = state.primary.count / 2;
    const uint64_t inner_mask = (uint64_t(1) << (n - 1)) - 1;
    const uint64_t pivot_mask = (flip & (~flip + 1)) - 1;  // the bits below the lowest flipped bit
    const uint64_t sign_mask = y_mask | z_mask;
    const Coeff phase = powers_of_i[std::popcount(y_mask) % 4];
    return launch_each(state, work, items, 1, [&](auto* amp, auto rows, int64_t) {
        return kernel_for<pauli_rotation_kernel>(amp, rows, items, n - 1, inner_mask, pivot_mask, flip, sign_mask,
                                                 cos_half, sin_half, phase);
    });
}
