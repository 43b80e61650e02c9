#pragma once
// The operations on lanes that every part of the lane scanner builds on: vectors of 32-bit
// lanes, compares and their lane bits, differences, packing. Like everything of the lane
// scanner, built only into the files made for one instruction set each (lanes_avx2.cpp,
// lanes_avx512.cpp), so every name lives in an unnamed namespace and nothing is shared
// between them.

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "compute/host_device.h"

#if !defined(__AVX2__)
#error "the lane scanner is built only with AVX2 or AVX-512 enabled"
#endif

#define OMBRIX_LAMBDA_ALWAYS_INLINE __attribute__((always_inline))

// Wide lane values pass between inlined functions of the lane scanner only, never across a
// call another build could make, so the calling convention GCC warns about never matters.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace ombrix::compute::simd {
namespace {

// Spelt as typedefs: GCC keeps a dependent vector_size there but not on an alias.
template <unsigned L>
struct Lanes {
    typedef std::uint32_t U32 __attribute__((vector_size(4 * L)));
    typedef std::int32_t I32 __attribute__((vector_size(4 * L)));
    typedef std::int16_t I16 __attribute__((vector_size(4 * L)));
    typedef std::uint8_t U8 __attribute__((vector_size(4 * L)));
};

// Written as a scalar minus a vector of zeros, which GCC turns into one broadcast; a loop over
// the lanes becomes one masked insert per lane. Minus, because x − 0 is x for every float,
// while x + 0 is not (−0 + 0 is +0), so a float plus zeros keeps its add.
template <class V, class S>
OMBRIX_ALWAYS_INLINE V splat(S value) {
    return value - V{};
}

// For each set of 8 lanes, their indices in order and packed at the front, one per byte.
struct PackedOrder {
    std::uint64_t lanes[256];
    constexpr PackedOrder() : lanes{} {
        for (unsigned set = 0; set < 256; ++set) {
            unsigned at = 0;
            for (unsigned l = 0; l < 8; ++l) {
                if (set & (1u << l)) lanes[set] |= std::uint64_t{l} << (8 * at++);
            }
        }
    }
};
inline constexpr PackedOrder kPackedOrder;

// Each lane's own index, loaded whole: GCC builds a vector filled lane by lane one insert at
// a time.
alignas(64) inline constexpr std::uint32_t kLaneIndex[16] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                             8, 9, 10, 11, 12, 13, 14, 15};

// The lanes of `values` set in `lanes`, in order, written whole at `to` (which has room for
// all of them) without a branch; answers how many. Lanes of 32 bits, 4, 8 or 16 of them.
template <class U>
OMBRIX_ALWAYS_INLINE unsigned packed_store(U values, unsigned lanes, std::uint32_t* to) {
#if defined(__AVX512F__)
    if constexpr (sizeof(U) == 64) {
        _mm512_storeu_si512(to, _mm512_maskz_compress_epi32(static_cast<__mmask16>(lanes),
                                                            reinterpret_cast<__m512i>(values)));
    } else if constexpr (sizeof(U) == 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_maskz_compress_epi32(static_cast<__mmask8>(lanes),
                                                        reinterpret_cast<__m256i>(values)));
    } else
#endif
    {
        const __m256i order = _mm256_cvtepu8_epi32(
            _mm_cvtsi64_si128(static_cast<long long>(kPackedOrder.lanes[lanes])));
        if constexpr (sizeof(U) == 32) {
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(to),
                _mm256_permutevar8x32_epi32(reinterpret_cast<__m256i>(values), order));
        } else {
            static_assert(sizeof(U) == 16);
            const __m256i all = _mm256_castsi128_si256(reinterpret_cast<__m128i>(values));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                             _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(all, order)));
        }
    }
    return static_cast<unsigned>(__builtin_popcount(lanes));
}

// The larger and the smaller of two values, lanes or not. The standard ones would be calls to
// functions of external linkage in an unoptimised build, and this file defines none (see
// OmbrixWideObjects.cmake).
template <class T>
OMBRIX_ALWAYS_INLINE T larger(T a, T b) {
    return a < b ? b : a;
}

template <class T>
OMBRIX_ALWAYS_INLINE T smaller(T a, T b) {
    return b < a ? b : a;
}

// Bit l set when lane l of a compare result is true.
template <class U32>
OMBRIX_ALWAYS_INLINE unsigned lane_bits(U32 mask) {
#if defined(__AVX512F__)
    if constexpr (sizeof(U32) == 64) {
        __m512i m;
        std::memcpy(&m, &mask, sizeof m);
        return _mm512_movepi32_mask(m);
    } else
#endif
    {
        static_assert(sizeof(U32) == 32);
        __m256 m;
        std::memcpy(&m, &mask, sizeof m);
        return static_cast<unsigned>(_mm256_movemask_ps(m));
    }
}

// A lane compare's result as unsigned lanes.
template <class C>
OMBRIX_ALWAYS_INLINE auto as_mask(C compared) {
    return reinterpret_cast<typename Lanes<sizeof(C) / 4>::U32>(compared);
}

inline constexpr std::uint32_t kSaturated = 0xFFFFFFFEu;

// a + b, held at kSaturated: below a cap of at most kSaturated the held sum compares as the
// true one does, and a cap of 2^32 − 1 (meaning none) is never reached.
template <class U32>
OMBRIX_ALWAYS_INLINE U32 add_held(U32 a, U32 b) {
    const U32 held = splat<U32>(kSaturated);
    const U32 s = a + b;
    return s < a ? held : (s < held ? s : held);
}

// A 64-bit cap as the lanes hold it; see add_held.
OMBRIX_ALWAYS_INLINE std::uint32_t lane_cap(std::uint64_t cap) {
    return cap > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cap);
}

// Bit l set where lane l of a is below lane l of b: unsigned lanes taken unsigned, signed ones
// signed (one compare on AVX2, where unsigned takes three), float lanes as floats (never where
// either is NaN). On AVX-512 the compare yields the bits themselves; GCC's generic form goes
// through a vector and back.
template <class V>
OMBRIX_ALWAYS_INLINE unsigned below_bits(V a, V b) {
#if defined(__AVX512F__)
    using Lane = std::remove_cvref_t<decltype(a[0])>;
    if constexpr (sizeof(V) == 64 && std::is_same_v<Lane, float>) {
        return _mm512_cmp_ps_mask(reinterpret_cast<__m512>(a), reinterpret_cast<__m512>(b),
                                  _CMP_LT_OQ);
    } else if constexpr (sizeof(V) == 64 && std::is_signed_v<Lane>) {
        return _mm512_cmplt_epi32_mask(reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b));
    } else if constexpr (sizeof(V) == 64) {
        return _mm512_cmplt_epu32_mask(reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b));
    } else
#endif
    {
        return lane_bits(as_mask(a < b));
    }
}

// Whether some lane of a equals the same lane of b.
template <class U32>
OMBRIX_ALWAYS_INLINE bool any_equal_lane(U32 a, U32 b) {
#if defined(__AVX512F__)
    if constexpr (sizeof(U32) == 64) {
        return _mm512_cmpeq_epi32_mask(reinterpret_cast<__m512i>(a),
                                       reinterpret_cast<__m512i>(b)) != 0;
    } else
#endif
    {
        return lane_bits(as_mask(a == b)) != 0;
    }
}

// Whether bit 0 is set in any lane.
template <class U32>
OMBRIX_ALWAYS_INLINE bool any_low_bit(U32 x) {
#if defined(__AVX512F__)
    if constexpr (sizeof(U32) == 64) {
        return _mm512_test_epi32_mask(reinterpret_cast<__m512i>(x), _mm512_set1_epi32(1)) != 0;
    } else
#endif
    {
        return _mm256_testz_si256(reinterpret_cast<__m256i>(x), _mm256_set1_epi32(1)) == 0;
    }
}

// A filter's answer as lane bits: filters answer with a compare's mask, or with the bits.
template <class U32>
OMBRIX_ALWAYS_INLINE unsigned passed_bits(U32 mask) {
    return lane_bits(mask);
}

OMBRIX_ALWAYS_INLINE unsigned passed_bits(unsigned bits) { return bits; }

// x, held in a register from here on: GCC would rather fold the load that gave it into every
// instruction that reads it, and read memory once per use.
template <class V>
OMBRIX_ALWAYS_INLINE V in_register(V x) {
    asm("" : "+v"(x));
    return x;
}

// The wrapped difference a − b as a magnitude, where it is known to lie within ±(2^31 − 1).
// The instruction wraps where C++ negation would overflow, so even a wrong assumption could
// not.
template <class U32>
OMBRIX_ALWAYS_INLINE U32 magnitude(U32 difference) {
#if defined(__AVX512F__)
    if constexpr (sizeof(U32) == 64) {
        // The masked form: the plain one trips GCC 12's uninitialised-value warning.
        return reinterpret_cast<U32>(
            _mm512_maskz_abs_epi32(0xFFFF, reinterpret_cast<__m512i>(difference)));
    } else
#endif
    {
        static_assert(sizeof(U32) == 32);
        return reinterpret_cast<U32>(_mm256_abs_epi32(reinterpret_cast<__m256i>(difference)));
    }
}

// |a − b| in every lane; where kSmall, a − b is known to lie within ±(2^31 − 1), so the size of
// the signed difference gives it.
template <bool kSmall, class U32>
OMBRIX_ALWAYS_INLINE U32 distance(U32 a, U32 b) {
    if constexpr (kSmall) {
        return magnitude(a - b);
    } else {
        return (a > b ? a : b) - (a < b ? a : b);
    }
}

// Each lane's four unsigned bytes of a times the four signed bytes of b, summed in pairs into
// the lane's two 16-bit halves: one multiply for four products. Exact while no pair of
// products passes ±2^15.
template <class U32>
OMBRIX_ALWAYS_INLINE typename Lanes<sizeof(U32) / 4>::I16 byte_products(U32 a, U32 b) {
    using I16 = typename Lanes<sizeof(U32) / 4>::I16;
#if defined(__AVX512F__)
    if constexpr (sizeof(U32) == 64) {
        return reinterpret_cast<I16>(
            _mm512_maddubs_epi16(reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b)));
    } else
#endif
    {
        static_assert(sizeof(U32) == 32);
        return reinterpret_cast<I16>(
            _mm256_maddubs_epi16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
    }
}

// The two signed 16-bit halves of each lane, summed into the lane.
template <class I16>
OMBRIX_ALWAYS_INLINE typename Lanes<sizeof(I16) / 4>::I32 halves_summed(I16 x) {
    using I32 = typename Lanes<sizeof(I16) / 4>::I32;
#if defined(__AVX512F__)
    if constexpr (sizeof(I16) == 64) {
        return reinterpret_cast<I32>(
            _mm512_madd_epi16(reinterpret_cast<__m512i>(x), _mm512_set1_epi16(1)));
    } else
#endif
    {
        static_assert(sizeof(I16) == 32);
        return reinterpret_cast<I32>(
            _mm256_madd_epi16(reinterpret_cast<__m256i>(x), _mm256_set1_epi16(1)));
    }
}

// table[index[b]] for each byte b, the index's low 4 bits picking among the 16 bytes of its own
// 128 bits of the table.
template <class U8>
OMBRIX_ALWAYS_INLINE U8 shuffle_bytes(U8 table, U8 index) {
#if defined(__AVX512BW__)
    if constexpr (sizeof(U8) == 64) {
        // The masked form: the plain one trips GCC 12's uninitialised-value warning.
        return reinterpret_cast<U8>(_mm512_maskz_shuffle_epi8(
            ~__mmask64{0}, reinterpret_cast<__m512i>(table), reinterpret_cast<__m512i>(index)));
    } else
#endif
    {
        static_assert(sizeof(U8) == 32);
        return reinterpret_cast<U8>(_mm256_shuffle_epi8(reinterpret_cast<__m256i>(table),
                                                        reinterpret_cast<__m256i>(index)));
    }
}

// The number of set bits in each nibble, once for each 128 bits of a vector.
alignas(64) inline constexpr std::uint8_t kNibbleCounts[64] = {
    0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
    0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// The number of set bits in each lane: each nibble's count looked up in a table of bytes, and
// the four bytes summed by two multiply-adds (eight instructions, where shifts and masks take
// twelve).
template <class U32>
OMBRIX_ALWAYS_INLINE U32 bit_counts(U32 x) {
    using U8 = typename Lanes<sizeof(U32) / 4>::U8;
    U8 table;
    __builtin_memcpy(&table, kNibbleCounts, sizeof table);
    const auto low = reinterpret_cast<U8>(x & 0x0F0F'0F0Fu);
    const auto high = reinterpret_cast<U8>((x >> 4) & 0x0F0F'0F0Fu);
    const U8 bytes = shuffle_bytes(table, low) + shuffle_bytes(table, high);
    return reinterpret_cast<U32>(halves_summed(byte_products(bytes, splat<U8>(std::uint8_t{1}))));
}
}  // namespace
}  // namespace ombrix::compute::simd
