// The host's vector form of gate_math::transform_pair over a span of pairs: loads, conversions and stores
// packed, the arithmetic in double lane by lane in row_times' own order (the same bits as the scalar form).
// x86-64 only, in the plain cpu build; elsewhere the span takes the scalar loop (vector_pairs returns 0).
#pragma once
#include <cstdint>

#include "gates/gate_types.hpp"
#include "platform/kernel.hpp"

#if defined(__x86_64__) && defined(__AVX2__) && defined(C_CUDA_DEVICE_CPU) && !defined(C_CUDA_WARP_MODEL)
#define C_CUDA_PAIR_VECTORS 1
// GCC 12 takes the intrinsics' deliberately undefined inputs (_mm512_undefined_pd) for maybe-uninitialized
// values once they are inlined; the state of the header's own lines decides.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#define C_CUDA_PAIR_VECTORS 0
#endif

namespace pair_vectors {

#if C_CUDA_PAIR_VECTORS

// Lanes of x86-64-v3 (four doubles); the x86-64-v4 clones run the same code with their own encoding.
struct Lanes {
    __m256d re, im;
};

struct Row {  // one row (m0, m1) of the matrix, each part in every lane
    __m256d m0re, m0im, m1re, m1im;
};

inline Row row_of(const Coeff& m0, const Coeff& m1) {
    return {_mm256_set1_pd(m0.re), _mm256_set1_pd(m0.im), _mm256_set1_pd(m1.re), _mm256_set1_pd(m1.im)};
}

// gate_math::row_times, lane by lane.
inline Lanes row_times(const Row& m, const Lanes& a0, const Lanes& a1) {
    const __m256d re0 = _mm256_sub_pd(_mm256_mul_pd(m.m0re, a0.re), _mm256_mul_pd(m.m0im, a0.im));
    const __m256d re = _mm256_sub_pd(_mm256_fmadd_pd(m.m1re, a1.re, re0), _mm256_mul_pd(m.m1im, a1.im));
    const __m256d im0 = _mm256_fmadd_pd(m.m0im, a0.re, _mm256_mul_pd(m.m0re, a0.im));
    const __m256d im = _mm256_fmadd_pd(m.m1re, a1.im, _mm256_fmadd_pd(m.m1im, a1.re, im0));
    return {re, im};
}

// Four amplitudes in lanes, in an order of their own that store() undoes: each half widened as it is
// loaded, then the real parts apart from the imaginary ones within 128-bit lanes.
inline Lanes load(const kd::complex64* p) {
    const float* f = reinterpret_cast<const float*>(p);
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(f)), y = _mm256_cvtps_pd(_mm_loadu_ps(f + 4));
    return {_mm256_unpacklo_pd(x, y), _mm256_unpackhi_pd(x, y)};
}
inline void store(kd::complex64* p, const Lanes& v) {
    float* f = reinterpret_cast<float*>(p);
    _mm_storeu_ps(f, _mm256_cvtpd_ps(_mm256_unpacklo_pd(v.re, v.im)));
    _mm_storeu_ps(f + 4, _mm256_cvtpd_ps(_mm256_unpackhi_pd(v.re, v.im)));
}
inline Lanes load(const kd::complex128* p) {
    const double* d = reinterpret_cast<const double*>(p);
    const __m256d x = _mm256_loadu_pd(d), y = _mm256_loadu_pd(d + 4);
    return {_mm256_unpacklo_pd(x, y), _mm256_unpackhi_pd(x, y)};
}
inline void store(kd::complex128* p, const Lanes& v) {
    double* d = reinterpret_cast<double*>(p);
    _mm256_storeu_pd(d, _mm256_unpacklo_pd(v.re, v.im));
    _mm256_storeu_pd(d + 4, _mm256_unpackhi_pd(v.re, v.im));
}

// Four amplitudes held in a vector of 8 floats, in an order of their own, and back.
inline Lanes widened(__m256 v) {
    const __m256d x = _mm256_cvtps_pd(_mm256_castps256_ps128(v)), y = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
    return {_mm256_unpacklo_pd(x, y), _mm256_unpackhi_pd(x, y)};
}
inline __m256d narrowed(const Lanes& v) {
    const __m128 x = _mm256_cvtpd_ps(_mm256_unpacklo_pd(v.re, v.im)), y = _mm256_cvtpd_ps(_mm256_unpackhi_pd(v.re, v.im));
    return _mm256_castps_pd(_mm256_set_m128(y, x));
}

// Four adjacent pairs (s[2j], s[2j + 1]) as the lanes of their first and second members.
inline void load_adjacent(const kd::complex64* s, Lanes& a0, Lanes& a1) {
    const __m256d x = _mm256_loadu_pd(reinterpret_cast<const double*>(s));  // an amplitude a 64-bit lane
    const __m256d y = _mm256_loadu_pd(reinterpret_cast<const double*>(s + 4));
    a0 = widened(_mm256_castpd_ps(_mm256_unpacklo_pd(x, y)));
    a1 = widened(_mm256_castpd_ps(_mm256_unpackhi_pd(x, y)));
}
inline void store_adjacent(kd::complex64* s, const Lanes& n0, const Lanes& n1) {
    const __m256d x = narrowed(n0), y = narrowed(n1);
    _mm256_storeu_pd(reinterpret_cast<double*>(s), _mm256_unpacklo_pd(x, y));
    _mm256_storeu_pd(reinterpret_cast<double*>(s + 4), _mm256_unpackhi_pd(x, y));
}
inline void load_adjacent(const kd::complex128* s, Lanes& a0, Lanes& a1) {
    const double* d = reinterpret_cast<const double*>(s);  // pair k: a0.re a0.im a1.re a1.im at d + 4k
    const __m256d x0 = _mm256_loadu_pd(d), x1 = _mm256_loadu_pd(d + 4), x2 = _mm256_loadu_pd(d + 8),
                  x3 = _mm256_loadu_pd(d + 12);
    const __m256d re01 = _mm256_unpacklo_pd(x0, x1), im01 = _mm256_unpackhi_pd(x0, x1);
    const __m256d re23 = _mm256_unpacklo_pd(x2, x3), im23 = _mm256_unpackhi_pd(x2, x3);
    a0 = {_mm256_permute2f128_pd(re01, re23, 0x20), _mm256_permute2f128_pd(im01, im23, 0x20)};
    a1 = {_mm256_permute2f128_pd(re01, re23, 0x31), _mm256_permute2f128_pd(im01, im23, 0x31)};
}
inline void store_adjacent(kd::complex128* s, const Lanes& n0, const Lanes& n1) {
    double* d = reinterpret_cast<double*>(s);
    const __m256d re01 = _mm256_permute2f128_pd(n0.re, n1.re, 0x20), im01 = _mm256_permute2f128_pd(n0.im, n1.im, 0x20);
    const __m256d re23 = _mm256_permute2f128_pd(n0.re, n1.re, 0x31), im23 = _mm256_permute2f128_pd(n0.im, n1.im, 0x31);
    _mm256_storeu_pd(d, _mm256_unpacklo_pd(re01, im01));
    _mm256_storeu_pd(d + 4, _mm256_unpackhi_pd(re01, im01));
    _mm256_storeu_pd(d + 8, _mm256_unpacklo_pd(re23, im23));
    _mm256_storeu_pd(d + 12, _mm256_unpackhi_pd(re23, im23));
}

inline constexpr int64_t lanes = 4;

#if C_CUDA_V4_CLONES
// complex64 on the x86-64-v4 clones: eight lanes a vector, so that a conversion takes eight amplitude parts.
#define C_CUDA_V4_LANES __attribute__((target("arch=x86-64-v4")))
struct Lanes8 {
    __m512d re, im;
};
struct Row8 {
    __m512d m0re, m0im, m1re, m1im;
};
C_CUDA_V4_LANES inline Row8 row8_of(const Coeff& m0, const Coeff& m1) {
    return {_mm512_set1_pd(m0.re), _mm512_set1_pd(m0.im), _mm512_set1_pd(m1.re), _mm512_set1_pd(m1.im)};
}
C_CUDA_V4_LANES inline Lanes8 row_times(const Row8& m, const Lanes8& a0, const Lanes8& a1) {
    const __m512d re0 = _mm512_sub_pd(_mm512_mul_pd(m.m0re, a0.re), _mm512_mul_pd(m.m0im, a0.im));
    const __m512d re = _mm512_sub_pd(_mm512_fmadd_pd(m.m1re, a1.re, re0), _mm512_mul_pd(m.m1im, a1.im));
    const __m512d im0 = _mm512_fmadd_pd(m.m0im, a0.re, _mm512_mul_pd(m.m0re, a0.im));
    const __m512d im = _mm512_fmadd_pd(m.m1re, a1.im, _mm512_fmadd_pd(m.m1im, a1.re, im0));
    return {re, im};
}
// Eight amplitudes, widened half by half as they are loaded; the order of load8 is undone by store8.
C_CUDA_V4_LANES inline Lanes8 load8(const float* f) {
    const __m512d x = _mm512_cvtps_pd(_mm256_loadu_ps(f)), y = _mm512_cvtps_pd(_mm256_loadu_ps(f + 8));
    return {_mm512_unpacklo_pd(x, y), _mm512_unpackhi_pd(x, y)};
}
C_CUDA_V4_LANES inline void store8(float* f, const Lanes8& v) {
    _mm256_storeu_ps(f, _mm512_cvtpd_ps(_mm512_unpacklo_pd(v.re, v.im)));
    _mm256_storeu_ps(f + 8, _mm512_cvtpd_ps(_mm512_unpackhi_pd(v.re, v.im)));
}
C_CUDA_V4_LANES __attribute__((noinline)) inline int64_t transform8(kd::complex64* a0, kd::complex64* a1, int64_t count,
                                                                    const Matrix2x2& m) {
    const Row8 r0 = row8_of(m.m00, m.m01), r1 = row8_of(m.m10, m.m11);
    const int64_t done = count / 8 * 8;
    for (int64_t j = 0; j < done; j += 8) {
        float* p = reinterpret_cast<float*>(a0 + j);
        float* q = reinterpret_cast<float*>(a1 + j);
        const Lanes8 x = load8(p), y = load8(q);
        store8(p, row_times(r0, x, y));
        store8(q, row_times(r1, x, y));
    }
    return done;
}
// Eight amplitudes held in a vector of 16 floats, as load8 orders them, and back.
C_CUDA_V4_LANES inline Lanes8 widened(__m512 v) {
    const __m512d x = _mm512_cvtps_pd(_mm512_castps512_ps256(v)), y = _mm512_cvtps_pd(_mm512_extractf32x8_ps(v, 1));
    return {_mm512_unpacklo_pd(x, y), _mm512_unpackhi_pd(x, y)};
}
C_CUDA_V4_LANES inline __m512d narrowed(const Lanes8& v) {
    const __m256 x = _mm512_cvtpd_ps(_mm512_unpacklo_pd(v.re, v.im)), y = _mm512_cvtpd_ps(_mm512_unpackhi_pd(v.re, v.im));
    return _mm512_castps_pd(_mm512_insertf32x8(_mm512_castps256_ps512(x), y, 1));
}
// Adjacent pairs: eight pairs from two vectors, the first members (even 64-bit lanes) apart from the second.
C_CUDA_V4_LANES __attribute__((noinline)) inline int64_t transform8_adjacent(kd::complex64* s, int64_t count,
                                                                             const Matrix2x2& m) {
    const Row8 r0 = row8_of(m.m00, m.m01), r1 = row8_of(m.m10, m.m11);
    const __m512i evens = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), odds = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
    const __m512i back_low = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), back_high = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
    const int64_t done = count / 8 * 8;
    for (int64_t j = 0; j < done; j += 8) {
        double* d = reinterpret_cast<double*>(s + 2 * j);  // an amplitude a 64-bit lane
        const __m512d u = _mm512_loadu_pd(d), v = _mm512_loadu_pd(d + 8);
        const Lanes8 x = widened(_mm512_castpd_ps(_mm512_permutex2var_pd(u, evens, v)));
        const Lanes8 y = widened(_mm512_castpd_ps(_mm512_permutex2var_pd(u, odds, v)));
        const __m512d n0 = narrowed(row_times(r0, x, y)), n1 = narrowed(row_times(r1, x, y));
        _mm512_storeu_pd(d, _mm512_permutex2var_pd(n0, back_low, n1));
        _mm512_storeu_pd(d + 8, _mm512_permutex2var_pd(n0, back_high, n1));
    }
    return done;
}
#endif

// transform_pair on (a0[j], a1[j]) for j below the largest multiple of the lanes in count; returns it.
template <class Amp>
inline int64_t transform(Amp* a0, Amp* a1, int64_t count, const Matrix2x2& m) {
#if C_CUDA_V4_CLONES
    if constexpr (sizeof(Amp) == sizeof(kd::complex64)) {
        if (rt::cpu::runs_v4_clones()) return transform8(a0, a1, count, m);
    }
#endif
    const Row r0 = row_of(m.m00, m.m01), r1 = row_of(m.m10, m.m11);
    const int64_t done = count / lanes * lanes;
    for (int64_t j = 0; j < done; j += lanes) {
        const Lanes x = load(a0 + j), y = load(a1 + j);
        store(a0 + j, row_times(r0, x, y));
        store(a1 + j, row_times(r1, x, y));
    }
    return done;
}

// The same on the adjacent pairs (s[2j], s[2j + 1]).
template <class Amp>
inline int64_t transform_adjacent(Amp* s, int64_t count, const Matrix2x2& m) {
#if C_CUDA_V4_CLONES
    if constexpr (sizeof(Amp) == sizeof(kd::complex64)) {
        if (rt::cpu::runs_v4_clones()) return transform8_adjacent(s, count, m);
    }
#endif
    const Row r0 = row_of(m.m00, m.m01), r1 = row_of(m.m10, m.m11);
    const int64_t done = count / lanes * lanes;
    for (int64_t j = 0; j < done; j += lanes) {
        Lanes x, y;
        load_adjacent(s + 2 * j, x, y);
        store_adjacent(s + 2 * j, row_times(r0, x, y), row_times(r1, x, y));
    }
    return done;
}

#else

template <class Amp>
DEVICE int64_t transform(Amp*, Amp*, int64_t, const Matrix2x2&) {
    return 0;
}
template <class Amp>
DEVICE int64_t transform_adjacent(Amp*, int64_t, const Matrix2x2&) {
    return 0;
}

#endif

}  // namespace pair_vectors
