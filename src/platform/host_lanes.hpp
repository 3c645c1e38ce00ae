// Four doubles in one host vector register (AVX2), for host loops that must not leave their shape to the
// compiler: loads, stores, a broadcast and the fused multiply-adds, each lane rounded as its scalar form.
// Host code only (the cpu backend and host-side helpers), never a kernel body compiled for a device.
#pragma once
#include <cmath>
#include <cstring>

#if defined(__FMA__)
#include <immintrin.h>
#endif

// The helpers are inlined and the files that include this header pass Lanes only among their own
// functions: the ABI note on vectors passed by value where AVX is off (a build for another processor)
// concerns no call that crosses a library boundary, so it is off for the including file.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace host_lanes {

inline constexpr int width = 4;
using Lanes = double __attribute__((vector_size(width * sizeof(double))));

inline Lanes load(const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline void store(double* p, Lanes v) { std::memcpy(p, &v, sizeof(v)); }
inline Lanes splat(double x) { return Lanes{x, x, x, x}; }

// c + a * b and c - a * b, each lane rounded once (std::fma(a, b, c) and std::fma(-a, b, c)).
inline Lanes add_product(Lanes a, Lanes b, Lanes c) {
#if defined(__FMA__)
    return _mm256_fmadd_pd(a, b, c);
#else
    for (int l = 0; l < width; ++l) c[l] = std::fma(a[l], b[l], c[l]);
    return c;
#endif
}
inline Lanes less_product(Lanes a, Lanes b, Lanes c) {
#if defined(__FMA__)
    return _mm256_fnmadd_pd(a, b, c);
#else
    for (int l = 0; l < width; ++l) c[l] = std::fma(-a[l], b[l], c[l]);
    return c;
#endif
}

// Four complex numbers side by side in memory (parts interleaved) and their parts' lanes: complex128 as
// they are, complex64 widened to double and narrowed back with the scalar conversions' rounding.
inline void split(const double* p, Lanes& re, Lanes& im) {
    const Lanes a = load(p), b = load(p + width);
    re = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    im = __builtin_shufflevector(a, b, 1, 3, 5, 7);
}
inline void join(double* p, Lanes re, Lanes im) {
    store(p, __builtin_shufflevector(re, im, 0, 4, 1, 5));
    store(p + width, __builtin_shufflevector(re, im, 2, 6, 3, 7));
}
using Floats = float __attribute__((vector_size(2 * width * sizeof(float))));
using Four = float __attribute__((vector_size(width * sizeof(float))));
inline Lanes widen(Four x) {
#if defined(__AVX__)
    return _mm256_cvtps_pd(x);
#else
    return __builtin_convertvector(x, Lanes);
#endif
}
inline void split(const float* p, Lanes& re, Lanes& im) {
    Floats v;
    std::memcpy(&v, p, sizeof(v));
    const Floats parts = __builtin_shufflevector(v, v, 0, 2, 4, 6, 1, 3, 5, 7);
    re = widen(__builtin_shufflevector(parts, parts, 0, 1, 2, 3));
    im = widen(__builtin_shufflevector(parts, parts, 4, 5, 6, 7));
}
inline void join(float* p, Lanes re, Lanes im) {
    const Four r = __builtin_convertvector(re, Four), i = __builtin_convertvector(im, Four);
    const Floats v = __builtin_shufflevector(r, i, 0, 4, 1, 5, 2, 6, 3, 7);
    std::memcpy(p, &v, sizeof(v));
}

}  // namespace host_lanes
