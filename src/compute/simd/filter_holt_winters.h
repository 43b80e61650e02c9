#pragma once
// The Holt-Winters lane filter.
//
// Two stages, neither of which can turn away a window the scorer would take. First, across
// the seeds, the scorer's floor of the first two errors in floats and, with five drawings or
// more, a floor of the second and third errors together, each taken low enough to cover their
// rounding (see first_terms_below). The lanes it leaves open are queued. Then the second to
// fourth errors of every smoothing pair in closed form (see Early): first for a few queued
// windows at once, which turns away most of them, then for each window left, naming its pairs
// that may stay below. Those run side by side with the scorer's operations in the scorer's
// order, term by term, until every pair's sum of squared errors reaches the bound (where the
// scorer abandons each of them). Only a window with a pair that stays below to the end goes to
// the scorer.

#include <cstdint>
#include <type_traits>

#include "compute/filter_bounds/holt_winters.h"
#include "compute/holt_winters.h"
#include "compute/scan_params.h"
#include "compute/simd/float_lanes.h"
#include "compute/simd/lane_filter.h"

namespace ombrix::compute::simd {
namespace {

// Spelt as a typedef for the reason Lanes gives: half as many doubles as 32-bit lanes.
template <unsigned L>
struct DoubleLanes {
    typedef double F64 __attribute__((vector_size(4 * L)));
    typedef std::uint32_t Half __attribute__((vector_size(2 * L)));
};

// Bit l set where lane l of a double compare is true.
template <class C>
OMBRIX_ALWAYS_INLINE unsigned double_lane_bits(C mask) {
#if defined(__AVX512F__)
    if constexpr (sizeof(C) == 64) {
        return _mm512_movepi64_mask(reinterpret_cast<__m512i>(mask));
    } else
#endif
    {
        static_assert(sizeof(C) == 32);
        return static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(mask)));
    }
}

template <unsigned L>
struct Filter<L, HoltWinters> {
    using U32 = typename Lanes<L>::U32;
    using F64 = typename DoubleLanes<L>::F64;
    using Half = typename DoubleLanes<L>::Half;
    using F32 = typename FloatLanes<L>::F32;

    static constexpr bool kLanes = true;
    // How much wider than needed each reach is taken, in doubles and in floats (see Early).
    static constexpr double kDoubleWidening = 0x1p-40;
    static constexpr float kFloatWidening = 0x1p-20f;
    static constexpr unsigned kHalf = L / 2;
    static constexpr unsigned kPairs = 81;
    static constexpr unsigned kPairVectors = (kPairs + kHalf - 1) / kHalf;
    // Room near_pairs needs for its slots.
    static constexpr unsigned kSlots = kPairVectors * kHalf;

    static bool covers(const ScanParams&) { return true; }

    explicit Filter(const ScanParams& p) : n_(p.count) {
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            const unsigned v = slot / kHalf;
            // Slots past the 81 pairs are never near: every compare with NaN is false.
            if (slot >= kPairs) {
                t_[v][slot % kHalf] = __builtin_nan("");
                m_[v][slot % kHalf] = __builtin_nan("");
                p_[v][slot % kHalf] = __builtin_nan("");
                continue;
            }
            const HoltPair pair = holt_pair(slot);
            t_[v][slot % kHalf] = pair.t;
            m_[v][slot % kHalf] = pair.m;
            p_[v][slot % kHalf] = pair.q;
            t_float_[slot] = static_cast<float>(pair.t);
            m_float_[slot] = static_cast<float>(pair.m);
            p_float_[slot] = static_cast<float>(pair.q);
        }
        for (std::uint32_t i = 0; i < n_; ++i) targets_[i] = static_cast<double>(p.targets[i]);
        second_ = n_ > 3;
        fourth_ = n_ > 5;
        // targets_ holds 0 past the drawings, and a job has three at least.
        // See screen for how far its float errors may stray from the exact ones.
        const HoltSlacks slacks = holt_slacks(p, targets_);
        const double most = slacks.most;
        first_slack_ = slacks.first;
        second_slack_ = slacks.second;
        screen_slack_ = slacks.screen;
        for (unsigned k = 0; k < 4; ++k) target_floats_[k] = static_cast<float>(targets_[k + 2]);
        // See first_terms_below: the joint floor of the second and third errors.
        const double reach = larger(most, targets_[4]) + 5.0 * static_cast<double>(p.range);
        joint_ = n_ > 4 && reach <= 0x1p30;
        double m_low = kInfinity;
        double m_high = -kInfinity;
        for (unsigned slot = 0; slot < kPairs; ++slot) {
            m_low = smaller(m_low, m_[slot / kHalf][slot % kHalf]);
            m_high = larger(m_high, m_[slot / kHalf][slot % kHalf]);
        }
        m_low_ = float_below(m_low);
        m_high_ = float_above(m_high);
        cross_slack_ = float_above(reach * reach * 0x1p-16);
        spread_slack_ = float_above(reach * reach * 0x1p-14);
    }

    void set(const ScanParams&, unsigned lane, const double* bounds) {
        bound_[lane] = bounds[0];
        reach_top_[lane] = holt_reach_top(bounds[0], 19.0, kDoubleWidening);
        reach_top_floats_[lane] =
            float_above(holt_reach_top(bounds[0], screen_slack_, kFloatWidening));
        bound_floats_[lane] = holt_first_cap(bounds[0]);  // see first_terms_below
        joint_top_floats_[lane] = float_above(holt_reach_top(bounds[0], 9.0, kFloatWidening));
    }

    // The floor of the first two errors across the lanes; the lanes it leaves open are
    // screened together, and the rest confirmed one by one.
    static constexpr bool kDeferred = true;
    // A ring of 128 places lets the queue run 96 offsets: with the floors this tight, fewer
    // would leave the screen's vectors mostly empty.
    static constexpr std::uint32_t kRing = 128;

    OMBRIX_ALWAYS_INLINE unsigned pass(const ScanParams&, const LaneWindow<L>& w) const {
        return first_terms_below(w.g);
    }

    // The scorer's pair loop for one lane, without the early stop against the best pair:
    // whether some pair finishes below the bound. Only the pairs whose early errors may stay
    // below run it, packed into vectors.
    bool confirm(const U32* g, unsigned lane) const {
        std::uint32_t slots[kSlots + 2 * kHalf];
        unsigned count = kPairs;
        if (n_ > 4) {
            count = near_pairs(g, lane, slots);
        } else {
            for (unsigned slot = 0; slot < kPairs; ++slot) slots[slot] = slot;
        }
        for (unsigned first = 0; first < count; first += 2 * kHalf) {
            // Most windows have fewer near pairs than one vector holds.
            const bool done = count - first <= kHalf
                                  ? some_pair_finishes<1>(g, lane, slots + first, count - first)
                                  : some_pair_finishes<2>(g, lane, slots + first, count - first);
            if (done) return true;
        }
        return false;
    }

    // The slots of the pairs of one lane whose early errors may stay below its bound (see
    // Early), where there are five drawings or more; answers how many. The queue is screened
    // first, so most windows that come here have some.
    unsigned near_pairs(const U32* g, unsigned lane, std::uint32_t* slots) const {
        const auto value = [&](unsigned j) { return static_cast<double>(g[j][lane]); };
        const Early<double> one =
            early_errors(value(0), value(1), value(2), value(3), value(4), targets_ + 2, 2.0,
                         reach_top_[lane], kDoubleWidening);
        const Early<F64> early{splat<F64>(one.second_aim), splat<F64>(one.third_aim),
                               splat<F64>(one.fourth_aim), splat<F64>(one.s),
                               splat<F64>(one.u),          splat<F64>(one.v),
                               splat<F64>(one.reach)};
        Half slot;
        __builtin_memcpy(&slot, kLaneIndex, sizeof slot);
        unsigned count = 0;
        for (unsigned v = 0; v < kPairVectors; ++v, slot += kHalf) {
            const F64 errors = fourth_ ? pair_errors<true>(early, t_[v], m_[v], p_[v])
                                       : pair_errors<false>(early, t_[v], m_[v], p_[v]);
            count += packed_store(slot, double_lane_bits(errors < early.reach), slots + count);
        }
        return count;
    }

    // The test near_pairs makes, made on L queued windows at once in floats, each pair's errors
    // for all of them in one vector: a branch per window on a test this dear cost more than the
    // test. Keeps, in order, the entries whose window may have a pair near; answers how many.
    // Entries hold their lane in the low 5 bits and, above, their offset past the first queued
    // one, whose window starts at `first_start` in the ring.
    //
    // With Λ the largest of the fourth to sixth drawings plus 10 R, each of B, C, D, s, u and v
    // lies within Λ, so with its inputs and at most three operations rounded to floats it
    // strays from the exact one by less than 5 · 2^-24 Λ; t, m and p are rounded once, and the
    // errors' terms lie within 2 Λ. So the float e2, e3 and e4 stray from the exact closed forms
    // by less than 16, 21 and 26 times 2^-24 Λ, all three together by less than 2^-18 Λ, and a
    // pair the scorer keeps has float errors within ρ + c of 0 with c = 19 + 2^-18 Λ (see
    // Early). The first error's floor is the first stage's, never above the scorer's.
    static constexpr bool kScreens = true;

    unsigned screen(const U32* ring, std::uint32_t first_start, std::uint32_t* entries,
                    unsigned count) const {
        if (n_ <= 4) return count;
        const auto* values = reinterpret_cast<const std::uint32_t*>(ring);
        unsigned kept = 0;
        for (unsigned k = 0; k < count; k += L) {
            // Entries past the count are stale or never written: masked into the ring, and
            // never kept. Each vector is read before the ones kept are written over it.
            U32 entry;
            __builtin_memcpy(&entry, entries + k, sizeof entry);
            const U32 lane = entry & (L - 1);
            const U32 at = (((entry >> 5) + first_start) & (kRing - 1)) * L + lane;
            const Early<F32> early = early_errors(
                gathered_floats(values, at), gathered_floats(values, at + L),
                gathered_floats(values, at + 2 * L), gathered_floats(values, at + 3 * L),
                gathered_floats(values, at + 4 * L), target_floats_, first_slack_,
                lanes_of(reach_top_floats_, lane), kFloatWidening);
            const unsigned live = count - k < L ? (1u << (count - k)) - 1 : ~0u;
            const F32 least = fourth_ ? least_of_pairs<true>(early) : least_of_pairs<false>(early);
            kept += packed_store(entry, below_bits(least, early.reach) & live, entries + kept);
        }
        return kept;
    }

  private:
    // Whether one of the pairs in `slots` (the first `count`; kHalves vectors' worth are read)
    // keeps its sum of squared errors below the lane's bound to the last drawing: the scorer's
    // operations in the scorer's order, so the sums are the scorer's own.
    template <unsigned kHalves>
    bool some_pair_finishes(const U32* g, unsigned lane, const std::uint32_t* slots,
                            unsigned count) const {
        const double bound = bound_[lane];
        const double g1 = static_cast<double>(g[1][lane]);
        const double level0 = static_cast<double>(g[0][lane]);
        const double trend0 = g1 - level0;
        const double start = level0 + trend0;
        F64 alpha[kHalves];
        F64 beta[kHalves];
        F64 level[kHalves];
        F64 trend[kHalves];
        F64 sse[kHalves];
        for (unsigned h = 0; h < kHalves; ++h) {
            Half index;
            __builtin_memcpy(&index, kLaneIndex, sizeof index);
            index += h * kHalf;
            Half slot;
            __builtin_memcpy(&slot, slots + h * kHalf, sizeof slot);
            // Past the count the slots were never written: the first pair stands in, from +∞.
            slot = index < count ? slot : Half{};
            // HoltWinters::factor of the slot's two indices, slot / 9 and slot % 9 (57 / 512
            // takes the quotient exactly below 81): the same divisions, where a gather of the
            // factors took longer.
            const Half row = (slot * 57u) >> 9;
            alpha[h] = to_doubles(row + 1u) / 10.0;
            beta[h] = to_doubles(slot - row * 9u + 1u) / 10.0;
            const F64 level1 = alpha[h] * g1 + (1.0 - alpha[h]) * start;
            trend[h] = beta[h] * (level1 - level0) + (1.0 - beta[h]) * trend0;
            level[h] = level1;
            sse[h] = to_doubles(index) < static_cast<double>(count) ? F64{} : F64{} + kInfinity;
        }
        for (std::uint32_t i = 2; i < n_; ++i) {
            const double value = static_cast<double>(g[i][lane]);
            unsigned open = 0;
            for (unsigned h = 0; h < kHalves; ++h) {
                const F64 forecast = level[h] + trend[h];
                const F64 error = targets_[i] - forecast;
                sse[h] = error * error + sse[h];
                open |= double_lane_bits(sse[h] < bound);
                const F64 next_level = value * alpha[h] + (1.0 - alpha[h]) * forecast;
                trend[h] = trend[h] * (1.0 - beta[h]) + (next_level - level[h]) * beta[h];
                level[h] = next_level;
            }
            if (open == 0) return false;
        }
        return true;
    }

    // GCC converts unsigned lanes as signed ones mended by a compare and an add per half of
    // the vector; AVX-512 has the unsigned conversion, and AVX2 takes the sign bit off first.
    // Masked forms of AVX-512 intrinsics here and below: the plain ones trip GCC 12's
    // uninitialised-value warning.
    static OMBRIX_ALWAYS_INLINE F64 to_doubles(Half h) {
#if defined(__AVX512F__)
        if constexpr (L == 16) {
            return reinterpret_cast<F64>(
                _mm512_maskz_cvtepu32_pd(0xFF, reinterpret_cast<__m256i>(h)));
        } else
#endif
        {
            static_assert(L == 8);
            const __m128i signed_half = reinterpret_cast<__m128i>(h ^ 0x8000'0000u);
            return reinterpret_cast<F64>(_mm256_cvtepi32_pd(signed_half)) + 0x1p31;
        }
    }

    // The first error's floor, max(|first| − slack, 0), in floats (lanes) or doubles; each
    // float step is one instruction, where GCC makes a compare and a select of the plain form.
    template <class V, class S>
    static OMBRIX_ALWAYS_INLINE V first_floor(V first, S slack) {
        if constexpr (std::is_same_v<V, F32>) {
            return float_larger(float_size(first) - slack, F32{});
        } else {
            return larger((first < 0.0 ? -first : first) - slack, V{});
        }
    }

    // values[at[k]] in lane k, as floats.
    static OMBRIX_ALWAYS_INLINE F32 gathered_floats(const std::uint32_t* values, U32 at) {
        const auto* base = reinterpret_cast<const int*>(values);
#if defined(__AVX512F__)
        if constexpr (L == 16) {
#pragma GCC diagnostic push
            // Unoptimised builds expand this gather as a macro, which hands its mask to GCC 12's
            // builtin as a signed type (as with the doubles' gather below).
#pragma GCC diagnostic ignored "-Wsign-conversion"
            return floats_of<F32>(reinterpret_cast<U32>(_mm512_mask_i32gather_epi32(
                _mm512_setzero_si512(), 0xFFFF, reinterpret_cast<__m512i>(at), base, 4)));
#pragma GCC diagnostic pop
        } else
#endif
        {
            static_assert(L == 8);
            return floats_of<F32>(reinterpret_cast<U32>(_mm256_mask_i32gather_epi32(
                _mm256_setzero_si256(), base, reinterpret_cast<__m256i>(at), _mm256_set1_epi32(-1),
                4)));
        }
    }

    // table[index[k]] in lane k.
    static OMBRIX_ALWAYS_INLINE F32 lanes_of(F32 table, U32 index) {
#if defined(__AVX512F__)
        if constexpr (L == 16) {
            return reinterpret_cast<F32>(_mm512_maskz_permutexvar_ps(
                0xFFFF, reinterpret_cast<__m512i>(index), reinterpret_cast<__m512>(table)));
        } else
#endif
        {
            static_assert(L == 8);
            return reinterpret_cast<F32>(_mm256_permutevar8x32_ps(
                reinterpret_cast<__m256>(table), reinterpret_cast<__m256i>(index)));
        }
    }

    // HoltWinters::first_terms_exceed, negated and in floats: bit l set where the floor of the
    // first two errors may stay below the bound. With D the larger of the two drawings read and
    // R the range (every value lies in 1 … R), each value, drawing and result rounded once to
    // a float, the first error strays from the exact one by less than 2^-24 (2D + 7R) and the
    // second's distance from its interval by less than 2^-24 (4D + 42R) (|step| ≤ 2R, the
    // interval's ends 0.11 and 1.71 times it). So each floor is taken lower by 2^-21 (D + R)
    // and 2^-18 (D + R), and the sum of their squares, rounding up by less than 2^-22, is tested
    // against the bound widened by 2^-22: a window the scorer's floor keeps passes.
    //
    // With five drawings or more, a floor of the second and third errors together cuts the
    // lanes that pass by about four (where reach, below, allows). In the closed forms (see
    // Early) (e2, e3) = (B, C) − t (s, u) + m (0, s), so for any t whatever and m in [m−, m+],
    // the least over the 81 pairs' m, |(e2, e3)| is at least the distance from (B, C) to the
    // lines t (s, u) − m (0, s): δ = dist(K, [m− s², m+ s²]) / √S, with K = B u − C s and
    // S = s² + u². A pair the scorer keeps has e1² + ε3² + ε4² < bound in its own errors, with
    // e1² at least f² (f the first error's floor, 2 below its size) and (ε3, ε4) within 9 of
    // (e2, e3) (4 and 8, see Early); so with ρ² = bound − f², δ < ρ + 9 and
    // δ² < bound − f² + 18 √bound + 81 = T − f². The test is δ² S < (T − f²) S: no division,
    // and S = 0 makes both sides' exact values 0 and δ 0. In floats, with Λ the largest drawing
    // read plus 5R (at most 2^30, so that no square overflows), B, C, s and u lie within Λ and
    // stray by less than 24 Λ 2^-24, K by less than 128 Λ² 2^-24, m± s² by less than
    // 52 Λ² 2^-24 (the m± rounded outwards), and the distance by less than 2^-16 Λ², by which
    // it is lowered; S strays by less than 2^-15 Λ², and 2^-14 Λ² is added to it. T is taken
    // 1 + 5 · 2^-20 times larger and f² less 2 · 2^-20 times, so their difference is at least
    // 1 + 4 · 2^-20 times T − f², and the product more than its rounding: a window the scorer
    // could keep passes.
    OMBRIX_ALWAYS_INLINE unsigned first_terms_below(const U32* g) const {
        const F32 g0 = floats_of<F32>(g[0]);
        const F32 g1 = floats_of<F32>(g[1]);
        const F32 first = target_floats_[0] - (g1 * 2.0f - g0);
        const F32 first_least = first_floor(first, first_slack_);
        F32 least = first_least * first_least;
        if (!second_) return below_bits(least, bound_floats_);
        const F32 step = floats_of<F32>(g[2]) - g1 * 2.0f + g0;
        const F32 aim = target_floats_[1] - g1 * 3.0f + g0 * 2.0f;
        const F32 low = smaller(step * 0.11f, step * 1.71f);
        const F32 high = larger(step * 0.11f, step * 1.71f);
        // Aim's distance from [low, high] less the slack, or 0: one of the two differences at
        // most is positive.
        const F32 apart = float_larger(low - aim, aim - high);
        const F32 second_least = float_larger(apart - second_slack_, F32{});
        least = second_least * second_least + least;
        const unsigned below = below_bits(least, bound_floats_);
        if (!joint_) return below;
        const F32 rise = floats_of<F32>(g[3]) - g1 * 3.0f + g0 * 2.0f;
        const F32 third_aim = target_floats_[2] - g1 * 4.0f + g0 * 3.0f;
        const F32 cross = aim * rise - third_aim * step;
        const F32 square = step * step;
        const F32 off = float_larger(square * m_low_ - cross, cross - square * m_high_);
        const F32 joint_least = float_larger(off - cross_slack_, F32{});
        const F32 spread = rise * rise + square + spread_slack_;
        const F32 room =
            joint_top_floats_ - first_least * (first_least * (1.0f - 2.0f * kFloatWidening));
        return below & below_bits(joint_least * joint_least, room * spread);
    }

    // The second to fourth errors in closed form. With t = α (1 + β) and q = α β, the
    // forecasts are 2 g1 − g0, then 3 g1 − 2 g0 + t s, then
    // 4 g1 − 3 g0 + (t + q) s + t u − t² s, where s = g2 − 2 g1 + g0 and u = g3 − 3 g1 + 2 g0;
    // each next one is the last plus the trend plus t times the last miss. So the errors are
    // e2 = B − t s, e3 = C + m s − t u and e4 = D − t v + m u + p s, with B = d3 − 3 g1 + 2 g0,
    // C = d4 − 4 g1 + 3 g0, D = d5 − 5 g1 + 4 g0, v = g4 − 4 g1 + 3 g0, m = t² − t − q and
    // p = −t³ + 2 t² + 2 q t − t − 2 q. The integers are exact in doubles; the scorer's errors
    // stray from these (and the lanes' from theirs, every value being below 2^32) by far less
    // than 1, say e2 by at most 4, e3 by 8 and e4 by 16.
    //
    // A pair the scorer keeps has e1² + … + e4² below the bound (1 + 2^-50) in its own errors
    // (to e3 with five drawings), its sum rounding down by less than that; and e1 is at least
    // the floor f the first stage takes. So its own (e2, e3, e4) lies within
    // ρ = √(bound (1 + 2^-50) − f²) of 0, and the closed forms within
    // ρ + √(4² + 8² + 16²) < ρ + 19, so e2² + e3² + e4² < (ρ + 19)². As ρ ≤ √bound,
    // (ρ + c)² ≤ bound (1 + 2^-50) + 2 c √bound + c² − f² for any slack c. `reach` is that,
    // taken from the lane's reach_top and widened by half the widening, at least 2^-21 in floats
    // and 2^-41 in doubles, which the lanes' sum of squares, rounding up by less than 2^-22 or
    // 2^-50, stays below.
    template <class V>
    struct Early {
        V second_aim;  // B
        V third_aim;   // C
        V fourth_aim;  // D
        V s;
        V u;
        V v;
        V reach;  // (ρ + c)², widened
    };

    // For one window (doubles) or several (lanes): the same operations in the same order, so
    // each window's values are the same either way. `drawings` are those from the third on,
    // `slack` how far below the first error's size its floor is taken, and `top` and `widening`
    // the lane's reach_top and its widening. With five drawings, the sixth is 0 and D unused.
    template <class V, class S>
    OMBRIX_ALWAYS_INLINE Early<V> early_errors(V g0, V g1, V g2, V g3, V g4, const S* drawings,
                                               S slack, V top, S widening) const {
        const V first = drawings[0] - (g1 * S{2} - g0);
        const V first_least = first_floor(first, slack);
        Early<V> e{};
        e.second_aim = drawings[1] - g1 * S{3} + g0 * S{2};
        e.third_aim = drawings[2] - g1 * S{4} + g0 * S{3};
        e.fourth_aim = drawings[3] - g1 * S{5} + g0 * S{4};
        e.s = g2 - g1 * S{2} + g0;
        e.u = g3 - g1 * S{3} + g0 * S{2};
        e.v = g4 - g1 * S{4} + g0 * S{3};
        // Each rounding is within 2^-24 or 2^-53, far below the widening. So the product,
        // rounded twice, is at most f² (1 − widening); as top is at least 1 + 4 · widening times
        // T = bound (1 + 2^-50) + 2 c √bound + c², the difference, rounded once more, is at least
        // 1 + widening / 2 times T − f².
        e.reach = top - first_least * (first_least * (S{1} - widening * S{2}));
        return e;
    }

    // e2² + e3² (+ e4² where kFourth) of the pairs t, m and p hold, for the windows e holds, in
    // doubles or floats.
    template <bool kFourth, class V>
    static OMBRIX_ALWAYS_INLINE V pair_errors(const Early<V>& e, V t, V m, V p) {
        const V second = minus_product(e.second_aim, t, e.s);
        const V third = minus_product(plus_product(e.third_aim, m, e.s), t, e.u);
        V sum = third * third;
        if constexpr (kFourth) {
            const V fourth =
                plus_product(plus_product(minus_product(e.fourth_aim, t, e.v), m, e.u), p, e.s);
            sum = plus_product(sum, fourth, fourth);
        }
        return plus_product(sum, second, second);
    }

    // The least float sum of squared early errors over the pairs, window by window.
    template <bool kFourth>
    OMBRIX_ALWAYS_INLINE F32 least_of_pairs(const Early<F32>& e) const {
        F32 least = splat<F32>(HUGE_VALF);
#pragma GCC unroll 9
        for (unsigned pair = 0; pair < kPairs; ++pair) {
            least = smaller(least, pair_errors<kFourth>(e, splat<F32>(t_float_[pair]),
                                                        splat<F32>(m_float_[pair]),
                                                        splat<F32>(p_float_[pair])));
        }
        return least;
    }

    std::uint32_t n_;
    bool second_;
    bool fourth_;  // six drawings or more: the early errors run to e4
    double targets_[64] = {};
    double bound_[L];
    double reach_top_[L];   // see Early
    F32 reach_top_floats_;  // the same, with the screen's slack
    F32 bound_floats_;
    F32 joint_top_floats_;  // T for the joint floor (see first_terms_below)
    bool joint_;            // five drawings or more, within reach of floats' squares
    float m_low_;           // the least and the largest m of the 81 pairs, rounded outwards
    float m_high_;
    float cross_slack_;       // 2^-16 Λ²
    float spread_slack_;      // 2^-14 Λ²
    float target_floats_[4];  // the third to sixth drawings
    float first_slack_;       // 2 and 3, the scorer's own slack, and each float form's error
    float second_slack_;
    double screen_slack_;    // c for the screen's reach (see screen)
    F64 t_[kPairVectors];    // α (1 + β) of each pair
    F64 m_[kPairVectors];    // t² − t − α β
    F64 p_[kPairVectors];    // −t³ + 2 t² + 2 α β t − t − 2 α β
    float t_float_[kPairs];  // t, m and p of each pair, rounded to floats
    float m_float_[kPairs];
    float p_float_[kPairs];
};

}  // namespace
}  // namespace ombrix::compute::simd
