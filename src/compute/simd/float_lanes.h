#pragma once
// Single-precision lanes for the filters that test a bound with a proven margin instead of
// repeating the scorer's doubles: twice the lanes per instruction, and errors small enough to
// bound. Built only into the lane scanners, like lanes.h. The fused multiply-add serves double
// lanes too.

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "compute/filter_bounds/common.h"
#include "compute/host_device.h"

namespace ombrix::compute::simd {
namespace {

// Spelt as a typedef for the reason Lanes gives.
template <unsigned L>
struct FloatLanes {
    typedef float F32 __attribute__((vector_size(4 * L)));
};

// Unsigned lanes as floats, each rounded once. AVX2 has only the signed conversion: the high
// and low 16 bits convert exactly, and one multiply-add joins them.
template <class F32, class U32>
OMBRIX_ALWAYS_INLINE F32 floats_of(U32 x) {
#if defined(__AVX512F__)
    if constexpr (sizeof(F32) == 64) {
        // The masked form: the plain one trips GCC 12's uninitialised-value warning.
        return reinterpret_cast<F32>(
            _mm512_maskz_cvtepu32_ps(0xFFFF, reinterpret_cast<__m512i>(x)));
    } else
#endif
    {
        static_assert(sizeof(F32) == 32);
        const __m256 high = _mm256_cvtepi32_ps(reinterpret_cast<__m256i>(x >> 16));
        const __m256 low = _mm256_cvtepi32_ps(reinterpret_cast<__m256i>(x & 0xFFFFu));
        return reinterpret_cast<F32>(_mm256_fmadd_ps(high, _mm256_set1_ps(65536.0f), low));
    }
}

// The approximate 1 / sqrt(x), within 1.5 × 2^-12 of it (2^-14 with AVX-512); +∞ at +0.
template <class F32>
OMBRIX_ALWAYS_INLINE F32 rsqrt_lanes(F32 x) {
#if defined(__AVX512F__)
    if constexpr (sizeof(F32) == 64) {
        __m512 m;
        std::memcpy(&m, &x, sizeof m);
        // The masked form: the plain one trips GCC 12's uninitialised-value warning.
        m = _mm512_maskz_rsqrt14_ps(0xFFFF, m);
        std::memcpy(&x, &m, sizeof x);
        return x;
    } else
#endif
    {
        static_assert(sizeof(F32) == 32);
        __m256 m;
        std::memcpy(&m, &x, sizeof m);
        m = _mm256_rsqrt_ps(m);
        std::memcpy(&x, &m, sizeof x);
        return x;
    }
}

// The larger of a and b in each lane of floats, b where a is NaN: one instruction, where the
// compare and select GCC makes of `larger` can take two.
template <class F32>
OMBRIX_ALWAYS_INLINE F32 float_larger(F32 a, F32 b) {
#if defined(__AVX512F__)
    if constexpr (sizeof(F32) == 64) {
        return reinterpret_cast<F32>(
            _mm512_maskz_max_ps(0xFFFF, reinterpret_cast<__m512>(a), reinterpret_cast<__m512>(b)));
    } else
#endif
    {
        static_assert(sizeof(F32) == 32);
        return reinterpret_cast<F32>(
            _mm256_max_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b)));
    }
}

// |a| in each lane of floats: the sign bit cleared.
template <class F32>
OMBRIX_ALWAYS_INLINE F32 float_size(F32 a) {
    typedef std::uint32_t U32 __attribute__((vector_size(sizeof(F32))));
    return reinterpret_cast<F32>(reinterpret_cast<U32>(a) & 0x7FFF'FFFFu);
}

// a − b c, rounded once: every lane build has fused multiply-adds. Lanes of floats or of
// doubles.
template <class V>
OMBRIX_ALWAYS_INLINE V minus_product(V a, V b, V c) {
    constexpr bool kDoubles = sizeof(a[0]) == sizeof(double);
#if defined(__AVX512F__)
    if constexpr (sizeof(V) == 64 && kDoubles) {
        return reinterpret_cast<V>(_mm512_fnmadd_pd(reinterpret_cast<__m512d>(b),
                                                    reinterpret_cast<__m512d>(c),
                                                    reinterpret_cast<__m512d>(a)));
    } else if constexpr (sizeof(V) == 64) {
        return reinterpret_cast<V>(_mm512_fnmadd_ps(
            reinterpret_cast<__m512>(b), reinterpret_cast<__m512>(c), reinterpret_cast<__m512>(a)));
    } else
#endif
    {
        static_assert(sizeof(V) == 32);
        if constexpr (kDoubles) {
            return reinterpret_cast<V>(_mm256_fnmadd_pd(reinterpret_cast<__m256d>(b),
                                                        reinterpret_cast<__m256d>(c),
                                                        reinterpret_cast<__m256d>(a)));
        } else {
            return reinterpret_cast<V>(_mm256_fnmadd_ps(reinterpret_cast<__m256>(b),
                                                        reinterpret_cast<__m256>(c),
                                                        reinterpret_cast<__m256>(a)));
        }
    }
}

// a + b c, rounded once.
template <class V>
OMBRIX_ALWAYS_INLINE V plus_product(V a, V b, V c) {
    return minus_product(a, -b, c);
}

}  // namespace
}  // namespace ombrix::compute::simd
