#pragma once
// The lane scanner itself, included only by the files built for one instruction set each, so
// that nothing here is shared between them: every name lives in an unnamed namespace.
//
// Each window passes a cheap test in the lanes that no window the scorer would take can fail;
// the few that pass are scored one by one by the scorer itself, so the keys and offsets are
// the scalar scan's by construction.

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "compute/scorers.h"
#include "compute/simd/lane_scan.h"

#if defined(__AVX512F__)
#include <immintrin.h>
#elif defined(__AVX2__)
#include <immintrin.h>
#else
#error "lanes.h is built only with AVX2 or AVX-512 enabled"
#endif

#define OMBRIX_LAMBDA_ALWAYS_INLINE __attribute__((always_inline))

// Wide lane values pass between inlined functions of this file only, never across a call
// another build could make, so the calling convention GCC warns about never matters.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace ombrix::compute::simd {
namespace {

// Spelt as typedefs: GCC keeps a dependent vector_size there but not on an alias.
template <unsigned L>
struct Lanes {
    typedef std::uint32_t U32 __attribute__((vector_size(4 * L)));
    typedef std::int32_t I32 __attribute__((vector_size(4 * L)));
    typedef std::int16_t I16 __attribute__((vector_size(4 * L)));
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

// Bit l set where lane l of a is below lane l of b: unsigned lanes taken unsigned, float lanes
// as floats (never where either is NaN). On AVX-512 the compare yields the bits themselves;
// GCC's generic form goes through a vector and back.
template <class V>
OMBRIX_ALWAYS_INLINE unsigned below_bits(V a, V b) {
#if defined(__AVX512F__)
    if constexpr (sizeof(V) == 64 && std::is_same_v<std::remove_cvref_t<decltype(a[0])>, float>) {
        return _mm512_cmp_ps_mask(reinterpret_cast<__m512>(a), reinterpret_cast<__m512>(b),
                                  _CMP_LT_OQ);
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

// The generators of L seeds, stepped together exactly as Xorwow::next steps one.
template <unsigned L>
struct LaneXorwow {
    using U32 = typename Lanes<L>::U32;
    U32 v[5];
    U32 d;

    OMBRIX_ALWAYS_INLINE U32 next() {
        const U32 t = v[0] ^ (v[0] >> 2);
        v[0] = v[1];
        v[1] = v[2];
        v[2] = v[3];
        v[3] = v[4];
        v[4] = (v[4] ^ (v[4] << 4)) ^ (t ^ (t << 1));
        d += Xorwow::kWeylStep;
        return v[4] + d;
    }
};

// The high halves of every lane's 64-bit product x × factor, factor the same in every lane:
// the even lanes' products and the odd lanes' come from one 32 × 32 → 64 multiply each.
template <class U32>
OMBRIX_ALWAYS_INLINE U32 high_product(U32 x, U32 factor) {
#if defined(__AVX512F__)
    if constexpr (sizeof(U32) == 64) {
        const auto a = reinterpret_cast<__m512i>(x);
        const auto f = reinterpret_cast<__m512i>(factor);
        // The masked forms: the plain ones trip GCC 12's uninitialised-value warning.
        const __m512i even = _mm512_maskz_srli_epi64(0xFF, _mm512_maskz_mul_epu32(0xFF, a, f), 32);
        const __m512i odd = _mm512_maskz_mul_epu32(0xFF, _mm512_maskz_srli_epi64(0xFF, a, 32), f);
        return reinterpret_cast<U32>(_mm512_mask_blend_epi32(0xAAAA, even, odd));
    } else
#endif
    {
        static_assert(sizeof(U32) == 32);
        const auto a = reinterpret_cast<__m256i>(x);
        const auto f = reinterpret_cast<__m256i>(factor);
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(a, f), 32);
        const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), f);
        return reinterpret_cast<U32>(_mm256_blend_epi32(even, odd, 0xAA));
    }
}

// x, held in a register from here on: GCC would rather fold the load that gave it into every
// instruction that reads it, and read memory once per use.
template <class V>
OMBRIX_ALWAYS_INLINE V in_register(V x) {
    asm("" : "+v"(x));
    return x;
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

// fast_position on every lane, as the (x mod range) + 1 that it equals for every x. The
// quotient is Granlund and Montgomery's multiply and shifts with a 33-bit multiplier, exact for
// every 32-bit x and divisor; unlike fast_position it needs no 64-bit lane multiplies.
template <unsigned L>
struct LanePosition {
    using U32 = typename Lanes<L>::U32;
    U32 magic;  // the multiplier less 2^32
    U32 range;
    unsigned shift1;
    unsigned shift2;

    explicit LanePosition(const ScanParams& p) : range(splat<U32>(p.range)) {
        unsigned log = 0;  // the least with range <= 2^log
        while (log < 32 && (std::uint64_t{1} << log) < p.range) ++log;
        const std::uint64_t excess = (std::uint64_t{1} << log) - p.range;
        magic = splat<U32>(static_cast<std::uint32_t>((excess << 32) / p.range + 1));
        shift1 = log < 1 ? log : 1;
        shift2 = log < 1 ? 0 : log - 1;
    }

    OMBRIX_ALWAYS_INLINE U32 operator()(U32 x) const {
        const U32 t = high_product(x, magic);
        const U32 quotient = (t + ((x - t) >> shift1)) >> shift2;
        return x - quotient * range + 1;
    }
};

// How a value finds the one slot whose drawing it could equal.
enum class SlotHash {
    none,     // the drawings have no slots of their own
    field,    // slot = v >> field_shift: one shift, the shuffle reading only its low bits
    product,  // slot = the top bits of v × slot_factor, where no field tells the drawings apart
};

// Which lanes hold a value equal to some drawing. Where the job's distinct drawings allow, a
// hash found once per group gives each a slot of its own among 2L, so one lookup and one
// compare answer exactly: a field of the value's bits where one tells the drawings apart, which
// costs a shift, else a multiplicative hash, whose multiply costs more. Elsewhere a Bloom
// filter of the drawings with two tables of one vector each turns nearly every value away in a
// few instructions, and only where it lets one through are the lanes compared with every
// drawing.
template <unsigned L>
struct LaneTargets {
    using U32 = typename Lanes<L>::U32;
    static constexpr std::uint32_t kHashFactor = 2654435761u;
    static constexpr unsigned kSlots = 2 * L;
    static constexpr unsigned kSlotBits = L == 16 ? 5 : 4;
    // Ten drawings find slots of their own among 16 within a few hundred factors; a failed
    // search costs a few microseconds per group.
    static constexpr unsigned kFactorsTried = 1024;
    U32 slots[2];  // the drawing in each slot, the low L slots first
    SlotHash hash = SlotHash::none;
    U32 field_shift{};
    std::uint32_t slot_factor = 0;
    U32 table[2];
    std::uint32_t distinct[64];
    std::uint32_t count = 0;

    explicit LaneTargets(const ScanParams& p) : slots{}, table{} {
        for (std::uint32_t j = 0; j < p.count; ++j) {
            const std::uint32_t v = p.targets[j];
            const std::uint32_t h = v * kHashFactor;
            table[0][(h >> 27) % L] |= 1u << ((h >> 22) & 31u);
            table[1][(h >> 17) % L] |= 1u << ((h >> 12) & 31u);
            bool seen = false;
            for (std::uint32_t k = 0; k < count; ++k) seen = seen || distinct[k] == v;
            if (!seen) distinct[count++] = v;
        }
        find_slots();
    }

    // Whether some lane of v equals a drawing: by its slot where kHash is not none (only where
    // it is the hash found), else by the Bloom filter and then the drawings.
    template <SlotHash kHash>
    OMBRIX_ALWAYS_INLINE bool any_equal(U32 v) const {
        if constexpr (kHash == SlotHash::none) {
            return maybe(v) && lane_bits(equal(v)) != 0;
        } else {
            // A shuffle of two vectors takes its indices modulo 2L.
            const U32 slot =
                kHash == SlotHash::field ? v >> field_shift : (v * slot_factor) >> (32 - kSlotBits);
            return any_equal_lane(__builtin_shuffle(slots[0], slots[1], slot), v);
        }
    }

  private:
    // False only when no lane of v equals a drawing.
    OMBRIX_ALWAYS_INLINE bool maybe(U32 v) const {
        const U32 h = v * kHashFactor;
        // A shuffle takes its indices modulo L, as the tables were filled.
        const U32 first = __builtin_shuffle(table[0], h >> 27) >> ((h >> 22) & 31u);
        const U32 second = __builtin_shuffle(table[1], h >> 17) >> ((h >> 12) & 31u);
        return any_low_bit(first & second);
    }

    // All ones where v equals a drawing.
    OMBRIX_ALWAYS_INLINE U32 equal(U32 v) const {
        U32 hit{};
        for (std::uint32_t k = 0; k < count; ++k) hit |= as_mask(v == distinct[k]);
        return hit;
    }

    void find_slots() {
        if (count == 0 || count > kSlots) return;
        for (std::uint32_t shift = 0; shift + kSlotBits <= 32; ++shift) {
            if (take_slots([&](std::uint32_t v) { return (v >> shift) % kSlots; })) {
                hash = SlotHash::field;
                field_shift = splat<U32>(shift);
                return;
            }
        }
        std::uint32_t factor = kHashFactor;
        for (unsigned tried = 0; tried < kFactorsTried; ++tried) {
            if (take_slots([&](std::uint32_t v) { return (v * factor) >> (32 - kSlotBits); })) {
                hash = SlotHash::product;
                slot_factor = factor;
                return;
            }
            factor = (factor * 1664525u + 1013904223u) | 1u;
        }
    }

    // Fills the slots where slot_of gives every drawing a slot of its own, and answers whether
    // it did. An empty slot holds a drawing of another slot, which no value of its own slot can
    // equal.
    template <class SlotOf>
    bool take_slots(SlotOf slot_of) {
        std::uint32_t held[kSlots];
        std::uint32_t taken = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t slot = slot_of(distinct[k]);
            if ((taken >> slot) & 1u) return false;
            taken |= 1u << slot;
            held[slot] = distinct[k];
        }
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            slots[slot / L][slot % L] = (taken >> slot) & 1u ? held[slot] : distinct[0];
        }
        return true;
    }
};

// What the filters read of the window that ends at the newest value, in every lane.
template <unsigned L>
struct LaneWindow {
    using U32 = typename Lanes<L>::U32;
    const U32* g;       // g[j] holds value j of every lane's window
    const U32* prefix;  // prefix[j]: the sum of the stream's values before g[j], wrapped
    bool maybe_hit;     // false only where no lane's window holds an exact hit
    U32 directions;     // the newest 32 rise bits
    U32 newest;         // g[n − 1] as generated, before the store and load through the ring
};

// Terms summed before the lanes are first tested: by then nearly every window has left every
// lane's cap behind, while a test any sooner would go either way and mispredict.
inline constexpr std::uint32_t kFirstTest = 6;

// The sum of term(k) over k = count − 1 … 0, stopping once no lane stays below its cap; held
// as add_held holds it where kHeld (the sum could pass kSaturated). Bit l set where lane l's sum
// stayed below.
template <bool kHeld, class U32, class Term>
OMBRIX_ALWAYS_INLINE unsigned sum_below(std::uint32_t count, U32 cap, Term term) {
    U32 sum{};
    std::uint32_t k = count;
    const auto add = [&] {
        --k;
        sum = kHeld ? add_held(sum, term(k)) : sum + term(k);
    };
    if (k >= kFirstTest) {
        // A fixed count, so that it unrolls without a jump into the middle.
#pragma GCC unroll 8
        for (std::uint32_t t = 0; t < kFirstTest; ++t) add();
    } else {
        while (k > 0) add();
    }
    unsigned below = below_bits(sum, cap);
    // Then every second term, which costs less than the terms it saves.
    while (below != 0 && k > 0) {
        add();
        if (k > 0) add();
        below = below_bits(sum, cap);
    }
    return below;
}

// The largest |g − d| that a position g from 1 to range can have: drawings come from the site
// unchecked, so d may lie anywhere in 32 bits.
inline std::uint64_t farthest_from(const ScanParams& p, std::uint32_t d) {
    const std::uint64_t below = d > 1u ? d - 1u : 1u - std::uint64_t{d};
    const std::uint64_t above = d > p.range ? d - p.range : p.range - std::uint64_t{d};
    return below > above ? below : above;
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

// The sum of term(k) over k = 0 … count − 1 from `sum` in float lanes, stopping once no lane
// stays below `cap`; bit l set where lane l's sum stayed below. The terms are never negative.
template <class F32, class Term>
OMBRIX_ALWAYS_INLINE unsigned float_sum_below(std::uint32_t count, F32 sum, float cap, Term term) {
    std::uint32_t k = 0;
    // Two terms before the first test: the weights make most sums pass 1 by then.
    for (; k < count && k < 2; ++k) sum += term(k);
    const F32 caps = splat<F32>(cap);
    unsigned below = below_bits(sum, caps);
    while (below != 0 && k < count) {
        sum += term(k++);
        if (k < count) sum += term(k++);
        below = below_bits(sum, caps);
    }
    return below;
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

// The sum of |g_j − d_j| over a window, newest position first; see sum_below.
template <unsigned L, bool kSmall, bool kHeld>
OMBRIX_ALWAYS_INLINE unsigned total_below(const ScanParams& p, const typename Lanes<L>::U32* g,
                                          typename Lanes<L>::U32 cap) {
    using U32 = typename Lanes<L>::U32;
    return sum_below<kHeld>(p.count, cap, [&](std::uint32_t j) {
        return distance<kSmall>(g[j], splat<U32>(p.targets[j]));
    });
}

// f(j) for j = count − 1 … 0, count at most 16: one jump into straight code, where a loop
// would test its count at every term.
template <class F>
OMBRIX_ALWAYS_INLINE void each_of_few(std::uint32_t count, F f) {
    // clang-format off
    switch (count) {
        case 16: f(15); [[fallthrough]];
        case 15: f(14); [[fallthrough]];
        case 14: f(13); [[fallthrough]];
        case 13: f(12); [[fallthrough]];
        case 12: f(11); [[fallthrough]];
        case 11: f(10); [[fallthrough]];
        case 10: f(9); [[fallthrough]];
        case 9: f(8); [[fallthrough]];
        case 8: f(7); [[fallthrough]];
        case 7: f(6); [[fallthrough]];
        case 6: f(5); [[fallthrough]];
        case 5: f(4); [[fallthrough]];
        case 4: f(3); [[fallthrough]];
        case 3: f(2); [[fallthrough]];
        case 2: f(1); [[fallthrough]];
        case 1: f(0); [[fallthrough]];
        default: break;
    }
    // clang-format on
}

// The scorer's own whole-number cap per lane, one set per list.
template <unsigned L, unsigned kLists>
struct LaneCaps {
    using U32 = typename Lanes<L>::U32;
    U32 cap[kLists];

    void set(unsigned lane, unsigned list, std::uint64_t value) {
        cap[list][lane] = lane_cap(value);
    }
};

// Methods without a specialisation stay on the scalar path.
template <unsigned L, class M>
struct Filter {
    static constexpr bool kLanes = false;
};

// All ones in the lanes whose window holds an exact hit.
template <unsigned L>
OMBRIX_ALWAYS_INLINE typename Lanes<L>::U32 exact_hit(const ScanParams& p,
                                                      const typename Lanes<L>::U32* g) {
    using U32 = typename Lanes<L>::U32;
    U32 hit = splat<U32>(0u);
    for (std::uint32_t j = 0; j < p.count; ++j) hit |= as_mask(g[j] == p.targets[j]);
    return hit;
}

// The filters kept in files of their own, built on the helpers above.
}  // namespace
}  // namespace ombrix::compute::simd

#include "compute/simd/filter_consensus.h"
#include "compute/simd/filter_holt_winters.h"
#include "compute/simd/filter_lowest_delta_total.h"
#include "compute/simd/filter_sliding_window_mae.h"
#include "compute/simd/filter_window_correlation.h"

namespace ombrix::compute::simd {
namespace {

template <unsigned L>
struct Filter<L, DeltaPattern> {
    using U32 = typename Lanes<L>::U32;
    using I32 = typename Lanes<L>::I32;
    LaneCaps<L, 1> caps;
    std::uint32_t target_deltas[64];

    static constexpr bool kLanes = true;

    explicit Filter(const ScanParams& p) {
        std::uint64_t widest = 0;
        for (std::uint32_t k = 0; k + 1 < p.count; ++k) {
            target_deltas[k] = static_cast<std::uint32_t>(p.target_deltas[k]);
            widest = larger(widest, step_size(p.target_deltas[k]));
        }
        held_ = (widest + p.range) * (p.count - 1) > kSaturated;
    }

    // Step differences must fit 31 bits for the lanes to take them as the scorer does.
    static bool covers(const ScanParams& p) {
        std::uint64_t widest = 0;
        for (std::uint32_t k = 0; k + 1 < p.count; ++k) {
            widest = larger(widest, step_size(p.target_deltas[k]));
        }
        return widest + p.range < (std::uint64_t{1} << 31);
    }

    static std::uint64_t step_size(std::int64_t t) {
        return static_cast<std::uint64_t>(t < 0 ? -t : t);
    }

    void set(const ScanParams& p, unsigned lane, const double* bound) {
        caps.set(lane, 0, DeltaPattern::cap_of(p, bound[0]));
    }

    OMBRIX_ALWAYS_INLINE unsigned pass(const ScanParams& p, const LaneWindow<L>& w) const {
        return held_ ? below<true>(p, w) : below<false>(p, w);
    }

  private:
    // Every step difference fits 31 bits (see covers), so a signed difference's size gives it.
    template <bool kHeld>
    OMBRIX_ALWAYS_INLINE unsigned below(const ScanParams& p, const LaneWindow<L>& w) const {
        return sum_below<kHeld>(p.count - 1, caps.cap[0], [&](std::uint32_t k) {
            return distance<true>(w.g[k + 1] - w.g[k], splat<U32>(target_deltas[k]));
        });
    }

    bool held_;  // sums of differences could pass kSaturated
};

template <unsigned L>
struct Filter<L, TrendDirection> {
    using U32 = typename Lanes<L>::U32;
    U32 cap;

    static constexpr bool kLanes = true;
    explicit Filter(const ScanParams&) {}
    static bool covers(const ScanParams&) { return true; }

    // The least count of disagreements that misses the bound; 33 is more than the lanes count.
    void set(const ScanParams&, unsigned lane, const double* bound) {
        std::uint32_t c = 0;
        while (c < 33 && static_cast<double>(c) < bound[0]) ++c;
        cap[lane] = c;
    }

    static OMBRIX_ALWAYS_INLINE U32 popcount(U32 x) {
        x = x - ((x >> 1) & 0x55555555u);
        x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0Fu;
        return (x * 0x01010101u) >> 24;
    }

    // The newest 32 steps are part of the count, so a lane already past its cap there is out.
    OMBRIX_ALWAYS_INLINE U32 pass(const ScanParams& p, const LaneWindow<L>& w) const {
        const std::uint32_t steps = p.count - 1 < 32 ? p.count - 1 : 32;
        const auto mask = static_cast<std::uint32_t>(low_bits(steps));
        const auto targets = static_cast<std::uint32_t>(p.target_directions);
        return as_mask(popcount((w.directions ^ targets) & mask) < cap);
    }
};

// Every lane's ring of its newest 64 values, mirrored as SeedStream's is; F the method's
// filter, or a form of it for the job's own number of drawings.
template <unsigned L, class M, class F = Filter<L, M>>
class GroupScan {
  public:
    using U32 = typename Lanes<L>::U32;

    explicit GroupScan(const SeedGroup& group)
        : group_(group), p_(group.params), position_(p_), targets_(p_), filter_(p_) {
        std::uint32_t seeds[L];
        for (unsigned l = 0; l < L; ++l) {
            seeds[l] = group.seeds[l < group.seed_count ? l : group.seed_count - 1];
        }
        for (unsigned l = 0; l < L; ++l) {
            const unsigned from = l < group.seed_count ? l : group.seed_count - 1;
            const Xorwow x = group.start ? group.start[from] : Xorwow::seeded(seeds[l]);
            for (unsigned k = 0; k < 5; ++k) rng_.v[k][l] = x.v[k];
            rng_.d[l] = x.d;
        }
        for (unsigned l = 0; l < group.seed_count; ++l) {
            for (unsigned k = 0; k < M::kLists; ++k) {
                limits_[l].bound[k] = min_of(group.thresholds[k], group.best[l].best[k]);
                limits_[l].found[k] = kInfinity;
            }
            limits_[l].prepare(p_);
            filter_.set(p_, l, limits_[l].bound);
        }
        for (unsigned l = group.seed_count; l < L; ++l) {
            for (unsigned k = 0; k < M::kLists; ++k) limits_[l].bound[k] = -kInfinity;
            filter_.set(p_, l, limits_[l].bound);
        }
        used_ = group.seed_count == L ? ~0u : (1u << group.seed_count) - 1;
    }

    // Exact hits are tracked only where they count: in jobs that take only windows with one,
    // and for filters that read them (answering reads_hits, told whether the drawings have
    // slots of their own). Elsewhere every window may hold one.
    bool run() {
        bool track = p_.winning_only != 0;
        if constexpr (requires { filter_.reads_hits(true); }) {
            track = track || filter_.reads_hits(targets_.hash != SlotHash::none);
        }
        if (!track) return scan<false, SlotHash::none>();
        switch (targets_.hash) {
            case SlotHash::field:
                return scan<true, SlotHash::field>();
            case SlotHash::product:
                return scan<true, SlotHash::product>();
            case SlotHash::none:
                break;
        }
        return scan<true, SlotHash::none>();
    }

  private:
    template <bool kTrackHits, SlotHash kHash>
    bool scan() {
        const std::uint32_t n = p_.count;
        // Locals stay in registers; the members sit behind the calls that score lanes.
        LaneXorwow<L> rng = rng_;
        const LanePosition<L> position = position_;
        // Values since the newest one in any lane equal to a drawing: every window that ends
        // before n more values may hold an exact hit in any lane (a lane without one only costs
        // its test).
        std::uint64_t since_equal = kTrackHits ? n : 0;
        U32 directions{};
        U32 last{};
        U32 sum{};
        U32 newest{};
        // Value and offset numbers count from the seed's first value, wherever the scan starts,
        // so the ring's slots stay where a scan from offset 0 puts them.
        const std::uint64_t first = group_.first_offset;
        std::uint64_t i = first;
        // Inlined in both loops, or the generator and the counters would live in memory.
        const auto push = [&]() OMBRIX_LAMBDA_ALWAYS_INLINE {
            const U32 v = position(rng.next());
            newest = v;
            const std::uint32_t slot = static_cast<std::uint32_t>(i) & 63u;
            ring_[slot] = v;
            ring_[slot + 64] = v;
            if constexpr (kReadsPrefix) {
                prefix_[slot] = sum;
                prefix_[slot + 64] = sum;
                sum += v;
            }
            if constexpr (kTrackHits) {
                ++since_equal;
                if (targets_.template any_equal<kHash>(v)) since_equal = 0;
            }
            if constexpr (M::kUsesDirections) {
                directions = (directions << 1) | (as_mask(v > last) & 1u);
                last = v;
            }
            ++i;
        };
        while (i + 1 < first + n) push();
        unsigned queued = 0;
        std::uint64_t first_queued = first;
        for (std::uint64_t offset = first; offset < group_.offsets;) {
            if (offset != first &&
                !group_.between(group_.context, group_.slice * group_.seed_count)) {
                return false;
            }
            const std::uint64_t end = smaller(group_.offsets, offset + group_.slice);
            for (; offset < end; ++offset) {
                push();
                const std::uint32_t start = static_cast<std::uint32_t>(offset) & 63u;
                const LaneWindow<L> w{ring_ + start, kReadsPrefix ? prefix_ + start : nullptr,
                                      since_equal < n, directions, newest};
                unsigned pass = passed_bits(filter_.pass(p_, w)) & used_;
                // Only windows with an exact hit count here; the test is dear, so it runs last.
                if (p_.winning_only != 0 && pass != 0) {
                    pass = w.maybe_hit ? pass & lane_bits(exact_hit<L>(p_, w.g)) : 0u;
                }
                if constexpr (kDeferred) {
                    queued += queue_lanes(queue_ + queued, pass, offset - first_queued);
                    if (offset + 1 == end || offset + 1 - first_queued == queue_span_) {
                        confirm_queued(first_queued, queued);
                        queued = 0;
                        first_queued = offset + 1;
                    }
                    continue;
                }
                // Nearly every window leaves no lane. Told so, GCC lays that path out straight,
                // the scoring aside; left to guess, it jumped several times per window.
                if (pass == 0) [[likely]] continue;
                while (pass != 0) {
                    const unsigned lane = static_cast<unsigned>(__builtin_ctz(pass));
                    pass &= pass - 1;
                    score_lane(lane, start, static_cast<std::uint32_t>(offset));
                }
            }
        }
        return true;
    }

    // Every lane of `pass` as an entry of the queue, `step` offsets past its first: the lane in
    // the low 5 bits. Answers how many were added.
    static OMBRIX_ALWAYS_INLINE unsigned queue_lanes(std::uint32_t* to, unsigned pass,
                                                     std::uint64_t step) {
        U32 index;
        __builtin_memcpy(&index, kLaneIndex, sizeof index);
        return packed_store(splat<U32>(static_cast<std::uint32_t>(step << 5)) + index, pass, to);
    }

    // The filter's full test on every queued lane, in the order queued (each lane's windows in
    // offset order, each against the bound its earlier windows left), then the scorer.
    void confirm_queued(std::uint64_t first, unsigned queued) {
        if constexpr (kScreens) {
            queued = filter_.screen(ring_, static_cast<std::uint32_t>(first) & 63u, queue_, queued);
        }
        for (unsigned k = 0; k < queued; ++k) {
            const unsigned lane = queue_[k] & 31u;
            const auto offset = static_cast<std::uint32_t>(first + (queue_[k] >> 5));
            const std::uint32_t start = offset & 63u;
            if (filter_.confirm(ring_ + start, lane)) score_lane(lane, start, offset);
        }
    }

    // The scalar scorer on one lane's window, exactly as scan_seed calls it.
    void score_lane(unsigned lane, std::uint32_t start, std::uint32_t offset) {
        std::uint32_t g[64];
        bool hit = false;
        for (std::uint32_t j = 0; j < p_.count; ++j) {
            g[j] = ring_[start + j][lane];
            hit = hit || g[j] == p_.targets[j];
        }
        std::uint64_t directions = 0;
        if constexpr (M::kUsesDirections) directions = TrendDirection::directions_of(g, p_.count);
        SeedBest& best = group_.best[lane];
        const std::uint32_t before[kMaxLists] = {best.offset[0], best.offset[1], best.offset[2]};
        const double kept[kMaxLists] = {best.best[0], best.best[1], best.best[2]};
        score_window<M>(p_, Window{g, hit, directions}, offset, limits_[lane], best);
        for (unsigned k = 0; k < M::kLists; ++k) {
            if (best.offset[k] != before[k] || !(best.best[k] == kept[k])) {
                filter_.set(p_, lane, limits_[lane].bound);
                return;
            }
        }
    }

    // Filters that read sums of the values before each position (declaring kReadsPrefix).
    static constexpr bool kReadsPrefix = requires { F::kReadsPrefix; };
    // Filters whose pass only narrows the lanes cheaply and whose confirm decides each lane
    // that passes (declaring kDeferred). The lanes that pass are queued without a branch and
    // confirmed a run of offsets later, while their windows are still in the ring: a branch on
    // every window, on a test too dear to be predicted, cost more than the test.
    static constexpr bool kDeferred = requires { F::kDeferred; };
    // Deferred filters that first screen the queue as a whole (declaring kScreens), keeping the
    // entries that may pass.
    static constexpr bool kScreens = requires { F::kScreens; };
    // Offsets queued before they are confirmed: the oldest window's values stay in the ring
    // until 64 newer ones are drawn.
    static constexpr std::uint32_t kMostQueued = 32;

    const SeedGroup& group_;
    const ScanParams& p_;
    LanePosition<L> position_;
    LaneTargets<L> targets_;
    LaneXorwow<L> rng_;
    U32 ring_[128];
    U32 prefix_[kReadsPrefix ? 128 : 1];
    ScanLimits<M> limits_[L];
    F filter_;
    unsigned used_ = 0;
    std::uint32_t queue_span_ = smaller(kMostQueued, 65 - p_.count);
    std::uint32_t queue_[kDeferred ? kMostQueued * L + L : 1] = {};
};

template <unsigned L, class M, class F = Filter<L, M>>
bool scan_group(const SeedGroup& group) {
    return GroupScan<L, M, F>(group).run();
}

// The scanner of the filter's form for the job's own number of drawings, where it has one
// (declaring kFixedCounts, Fixed<count> and fixes).
template <unsigned L, class M, std::uint32_t... k>
GroupScanner fixed_count_scanner(const ScanParams& p, std::integer_sequence<std::uint32_t, k...>) {
    using F = Filter<L, M>;
    constexpr GroupScanner scanners[] = {&scan_group<L, M, typename F::template Fixed<k + 1>>...};
    return F::fixes(p) ? scanners[p.count - 1] : nullptr;
}

// The scanner for the method on this instruction set, or null where the lanes do not pay.
template <unsigned L>
GroupScanner group_scanner(Method method, const ScanParams& p) {
    return with_scorer(method, [&](auto scorer) -> GroupScanner {
        using M = decltype(scorer);
        using F = Filter<L, M>;
        if constexpr (requires { F::kFixedCounts; }) {
            const auto counts = std::make_integer_sequence<std::uint32_t, F::kFixedCounts>{};
            if (const GroupScanner scan = fixed_count_scanner<L, M>(p, counts)) return scan;
        }
        if constexpr (F::kLanes) {
            if (F::covers(p)) return &scan_group<L, M>;
        }
        return nullptr;
    });
}

}  // namespace
}  // namespace ombrix::compute::simd
