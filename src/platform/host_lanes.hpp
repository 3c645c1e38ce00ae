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

}  // namespace host_lanes
