// Element arithmetic shared by the kernels of several subsystems, each formula in its one evaluation order.
#pragma once
#include "platform/kernel.hpp"

// a * s: single-precision amplitudes are widened, multiplied part by part and rounded back.
template <class Amp>
DEVICE Amp scaled(Amp a, double s) {
    const kd::complex128 w = kd::widen(a);
    kd::count_flops(2);
    return kd::narrow<Amp>(w.re * s, w.im * s);
}

// a * b + c rounded once, in the precision of the element's parts.
DEVICE float element_fma(float a, float b, float c) { return kd::fmaf(a, b, c); }
DEVICE double element_fma(double a, double b, double c) { return kd::fma(a, b, c); }
