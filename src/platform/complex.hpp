// Amplitude types as stored in device memory, and the double-precision coefficient type of all kernels.
// Each is aligned to its size, so that a device moves an amplitude in one 8- or 16-byte access; host
// arrays (NumPy aligns them to their parts only) are read through their parts or copied, never in place
// as these.
#pragma once

namespace kd {

struct alignas(8) complex64 {
    float re, im;
};
struct alignas(16) complex128 {
    double re, im;
};
static_assert(sizeof(complex64) == 8 && sizeof(complex128) == 16);
using Coeff = complex128;

}  // namespace kd
