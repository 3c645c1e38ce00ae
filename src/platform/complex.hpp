// Amplitude types as stored in device memory, and the double-precision coefficient type of all kernels.
#pragma once

namespace kd {

struct complex64 {
    float re, im;
};
struct complex128 {
    double re, im;
};
using Coeff = complex128;

}  // namespace kd
