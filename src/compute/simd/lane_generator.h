#pragma once
// The generator and the position of every lane: L seeds stepped side by side exactly as one
// Xorwow steps, and their outputs taken to positions without a division.

#include <cstdint>

#include "compute/scan_params.h"
#include "compute/simd/lane_ops.h"
#include "compute/xorwow.h"

namespace ombrix::compute::simd {
namespace {

// The generators of L seeds, stepped together exactly as Xorwow::next steps one.
template <unsigned L>
struct LaneXorwow {
    using U32 = typename Lanes<L>::U32;
    U32 v[5];
    U32 d;

    OMBRIX_ALWAYS_INLINE U32 next() { return next(splat<U32>(Xorwow::kWeylStep)); }

    // The same step with the Weyl step given, for callers that read it from memory: unrolled,
    // GCC adds a multiple of the constant at each step instead, and builds each multiple anew
    // from a general register.
    OMBRIX_ALWAYS_INLINE U32 next(U32 weyl_step) {
        const U32 t = v[0] ^ (v[0] >> 2);
        v[0] = v[1];
        v[1] = v[2];
        v[2] = v[3];
        v[3] = v[4];
        v[4] = (v[4] ^ (v[4] << 4)) ^ (t ^ (t << 1));
        d += weyl_step;
        return v[4] + d;
    }

    // Two steps at once, the second output in `second`: the same words, with the second new
    // word found from the first one's inputs, v4 ^ (v4 << 8) ^ (X ^ (X << 4) ^ X') where X and X'
    // are the two steps' t ^ (t << 1), so that the chain from word to word is two operations for
    // two steps rather than two for each. Costs one operation more per pair.
    OMBRIX_ALWAYS_INLINE U32 next_two(U32 weyl_step, U32 two_steps, U32& second) {
        const U32 t = v[0] ^ (v[0] >> 2);
        const U32 t_next = v[1] ^ (v[1] >> 2);
        const U32 x = t ^ (t << 1);
        const U32 x_next = t_next ^ (t_next << 1);
        const U32 first_word = (v[4] ^ (v[4] << 4)) ^ x;
        const U32 second_word = (v[4] ^ (v[4] << 8)) ^ (x ^ (x << 4) ^ x_next);
        v[0] = v[2];
        v[1] = v[3];
        v[2] = v[4];
        v[3] = first_word;
        v[4] = second_word;
        const U32 first = first_word + (d + weyl_step);
        d += two_steps;
        second = second_word + d;
        return first;
    }
};

// How the lanes take the quotient x / range: q = (x m) >> k with the multiplier m rounded up,
// for the ranges where that is exact for every 32-bit x (most of them), else
// q = ((x + 1) m) >> k with m rounded down, which then is (Robison's pair of multipliers). Both
// keep m within 32 bits, so each lane's product is one 32 × 32 → 64 multiply.
enum class Quotient { rounded_up, rounded_down };

// The multiplier and shift of one form for a range, where that form is exact for every x.
struct QuotientFactor {
    bool exact = false;
    std::uint32_t factor = 0;
    unsigned shift = 0;  // k − 32
};

// With 2^k = m d − e (rounded up, e ≥ 0), x m / 2^k = x / d + x e / (d 2^k): the floor stays
// floor(x / d) while x e < 2^k, so for every x < 2^32 once e (2^32 − 1) < 2^k. With
// 2^k = m d + f (rounded down, 0 < f), (x + 1) m / 2^k = (x + 1) / d − (x + 1) f / (d 2^k),
// which stays within [floor(x / d), floor(x / d) + 1) while (x + 1) f ≤ 2^k, so for every x
// once f ≤ 2^(k − 32). Range 1 takes m = 2^32 − 1, k = 32 rounded down:
// (x + 1)(2^32 − 1) / 2^32 = x + 1 − (x + 1) / 2^32 lies in [x, x + 1).
inline QuotientFactor quotient_factor(std::uint32_t range, Quotient form) {
    if (range == 1) {
        return form == Quotient::rounded_down ? QuotientFactor{true, 0xFFFF'FFFFu, 0}
                                              : QuotientFactor{};
    }
    const std::uint64_t d = range;
    for (unsigned s = 0; s < 32; ++s) {
        // Below 2^64 throughout: 2^k is at most 2^63, and e and f below d.
        const std::uint64_t two = std::uint64_t{1} << (32 + s);
        const std::uint64_t down = two / d;
        const std::uint64_t rest = two - down * d;
        if (form == Quotient::rounded_up) {
            const std::uint64_t up = rest == 0 ? down : down + 1;
            if (up >> 32) break;
            if ((up * d - two) * 0xFFFF'FFFFu < two) {
                return {true, static_cast<std::uint32_t>(up), s};
            }
        } else {
            if (down >> 32) break;
            if (rest != 0 && rest <= std::uint64_t{1} << s) {
                return {true, static_cast<std::uint32_t>(down), s};
            }
        }
    }
    return {};
}

// The quotients (x m) >> k, or ((x + 1) m) >> k where kPlusOne, in every lane; `wide` is m in
// each lane's 64-bit pair, `even_shift` and `odd_shift` the counts k and k − 32. The even lanes'
// products are shifted down whole; the odd lanes' by k − 32 only, which leaves each quotient in
// the pair's high half, where the lane is.
template <bool kPlusOne, class U32>
OMBRIX_ALWAYS_INLINE U32 lane_quotients(U32 x, U32 wide, __m128i even_shift, __m128i odd_shift) {
#if defined(__AVX512F__)
    if constexpr (sizeof(U32) == 64) {
        const auto a = reinterpret_cast<__m512i>(x);
        const auto f = reinterpret_cast<__m512i>(wide);
        // The masked forms: the plain ones trip GCC 12's uninitialised-value warning.
        __m512i even = _mm512_maskz_mul_epu32(0xFF, a, f);
        __m512i odd = _mm512_maskz_mul_epu32(0xFF, _mm512_maskz_srli_epi64(0xFF, a, 32), f);
        if constexpr (kPlusOne) {
            even = _mm512_maskz_add_epi64(0xFF, even, f);
            odd = _mm512_maskz_add_epi64(0xFF, odd, f);
        }
        return reinterpret_cast<U32>(
            _mm512_mask_blend_epi32(0xAAAA, _mm512_maskz_srl_epi64(0xFF, even, even_shift),
                                    _mm512_maskz_srl_epi64(0xFF, odd, odd_shift)));
    } else
#endif
    {
        static_assert(sizeof(U32) == 32);
        const auto a = reinterpret_cast<__m256i>(x);
        const auto f = reinterpret_cast<__m256i>(wide);
        __m256i even = _mm256_mul_epu32(a, f);
        __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), f);
        if constexpr (kPlusOne) {
            even = _mm256_add_epi64(even, f);
            odd = _mm256_add_epi64(odd, f);
        }
        return reinterpret_cast<U32>(_mm256_blend_epi32(_mm256_srl_epi64(even, even_shift),
                                                        _mm256_srl_epi64(odd, odd_shift), 0xAA));
    }
}

// fast_position on every lane, as the (x mod range) + 1 that it equals for every x, with the
// quotient in the form `form` names (rounded_up wherever that form is exact).
template <unsigned L>
struct LanePosition {
    using U32 = typename Lanes<L>::U32;
    U32 range;
    U32 wide;  // m in each 64-bit pair of lanes: m in the low half, 0 in the high
    __m128i even_shift;
    __m128i odd_shift;
    Quotient form;

    explicit LanePosition(const ScanParams& p) : range(splat<U32>(p.range)) {
        QuotientFactor q = quotient_factor(p.range, Quotient::rounded_up);
        form = Quotient::rounded_up;
        if (!q.exact) {
            q = quotient_factor(p.range, Quotient::rounded_down);
            form = Quotient::rounded_down;
        }
        for (unsigned l = 0; l < L; ++l) wide[l] = l % 2 == 0 ? q.factor : 0u;
        even_shift = _mm_cvtsi32_si128(static_cast<int>(32 + q.shift));
        odd_shift = _mm_cvtsi32_si128(static_cast<int>(q.shift));
    }

    template <Quotient kForm>
    OMBRIX_ALWAYS_INLINE U32 quotient(U32 x) const {
        return lane_quotients<kForm == Quotient::rounded_down>(x, wide, even_shift, odd_shift);
    }

    // x mod range, from 0.
    template <Quotient kForm>
    OMBRIX_ALWAYS_INLINE U32 remainder(U32 x) const {
        return x - quotient<kForm>(x) * range;
    }

    template <Quotient kForm>
    OMBRIX_ALWAYS_INLINE U32 at(U32 x) const {
        return remainder<kForm>(x) + 1;
    }
};

}  // namespace
}  // namespace ombrix::compute::simd
