// Arithmetic on single amplitudes and coefficients, shared by the kernels of every subsystem (gates,
// measurement, state): each formula in the one evaluation order all its users share.
#pragma once
#include "platform/kernel.hpp"

// p * a. (kd::count_flops: the plain operations, for the warp model; kd::fma counts its own.)
DEVICE kd::Coeff times(kd::Coeff p, kd::Coeff a) {
    kd::count_flops(4);
    return {p.re * a.re - p.im * a.im, kd::fma(p.im, a.re, p.re * a.im)};
}

// Multiplies one stored amplitude by the coefficient p (complex64 amplitudes are widened and rounded back).
template <class Amp>
DEVICE void scale(Amp& a, kd::Coeff p) {
    const kd::Coeff r = times(p, kd::widen(a));
    a = kd::narrow<Amp>(r.re, r.im);
}

// a * s for a real s: single-precision amplitudes are widened, multiplied part by part and rounded back.
template <class Amp>
DEVICE Amp scaled(Amp a, double s) {
    const kd::complex128 w = kd::widen(a);
    kd::count_flops(2);
    return kd::narrow<Amp>(w.re * s, w.im * s);
}

// |a|^2 in double: fma(re, re, im * im), single-precision parts widened first.
template <class Amp>
DEVICE double squared_magnitude(Amp a) {
    const kd::complex128 w = kd::widen(a);
    kd::count_flops(1);
    return kd::fma(w.re, w.re, w.im * w.im);
}

// a * b + c rounded once, in the precision of the element's parts.
DEVICE float element_fma(float a, float b, float c) { return kd::fmaf(a, b, c); }
DEVICE double element_fma(double a, double b, double c) { return kd::fma(a, b, c); }
