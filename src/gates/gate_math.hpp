// The 2x2 arithmetic of the gate kernels and the tile, each formula in the one evaluation order they share;
// single-element formulas (times, scale) are in device/element_math.hpp.
#pragma once
#include "device/element_math.hpp"
#include "platform/kernel.hpp"

namespace gate_math {

using kd::Coeff;

// One row of a 2x2 product: m0 * a0 + m1 * a1.
DEVICE Coeff row_times(Coeff m0, Coeff m1, Coeff a0, Coeff a1) {
    kd::count_flops(6);
    return {kd::fma(m1.re, a1.re, m0.re * a0.re - m0.im * a0.im) - m1.im * a1.im,
            kd::fma(m1.re, a1.im, kd::fma(m1.im, a1.re, kd::fma(m0.im, a0.re, m0.re * a0.im)))};
}

// The image (n0, n1) of the pair (a0, a1) under m.
template <class M>
DEVICE void pair_image(const M& m, const Coeff& a0, const Coeff& a1, Coeff& n0, Coeff& n1) {
    n0 = row_times(m.m00, m.m01, a0, a1);
    n1 = row_times(m.m10, m.m11, a0, a1);
}

// Replaces the pair (a0, a1) by its image under m.
template <class Amp, class M>
DEVICE void transform_pair(Amp& s0, Amp& s1, const M& m) {
    const Coeff a0 = kd::widen(s0);
    const Coeff a1 = kd::widen(s1);
    Coeff n0, n1;
    pair_image(m, a0, a1, n0, n1);
    s0 = kd::narrow<Amp>(n0.re, n0.im);
    s1 = kd::narrow<Amp>(n1.re, n1.im);
}

}  // namespace gate_math
