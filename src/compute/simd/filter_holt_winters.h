#pragma once
// The Holt-Winters lane filter. Included by lanes.h once its shared helpers (Lanes, splat,
// lane_bits, LaneWindow and the Filter template) are declared.
//
// Two stages, both in the scorer's own doubles, so that neither can turn away a window the
// scorer would take. First the scorer's floor of the first two errors, across the seeds: every
// quantity in it is an integer below 2^53, exact in doubles, so the lanes reach the very value
// the scorer tests. Where that leaves a lane open, its 81 smoothing pairs run side by side with
// the scorer's operations in the scorer's order, term by term, until every pair's sum of squared
// errors reaches the bound (where the scorer abandons each of them). Only a window with a pair
// that stays below to the end goes to the scorer.

#include <cstdint>

#include "compute/holt_winters.h"
#include "compute/scan_params.h"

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

    static constexpr bool kLanes = true;
    static constexpr unsigned kHalf = L / 2;
    static constexpr unsigned kPairs = 81;
    static constexpr unsigned kPairVectors = (kPairs + kHalf - 1) / kHalf;

    static bool covers(const ScanParams&) { return true; }

    explicit Filter(const ScanParams& p) : n_(p.count) {
        // The pairs by t = α (1 + β), which fixes the second forecast: pairs of one vector
        // then err alike, and most vectors can be left out before they start.
        unsigned order[kPairs];
        double t[kPairs];
        for (unsigned pair = 0; pair < kPairs; ++pair) {
            const double value = alpha_of(pair) * (1.0 + beta_of(pair));
            unsigned at = pair;
            for (; at > 0 && t[at - 1] > value; --at) {
                t[at] = t[at - 1];
                order[at] = order[at - 1];
            }
            t[at] = value;
            order[at] = pair;
        }
        for (unsigned slot = 0; slot < kPairVectors * kHalf; ++slot) {
            // Slots past the 81 pairs repeat the last and start at +∞, so they never keep a
            // window open.
            const unsigned pair = order[slot < kPairs ? slot : kPairs - 1];
            const unsigned v = slot / kHalf;
            alpha_[v][slot % kHalf] = alpha_of(pair);
            a_[v][slot % kHalf] = 1.0 - alpha_of(pair);
            beta_[v][slot % kHalf] = beta_of(pair);
            b_[v][slot % kHalf] = 1.0 - beta_of(pair);
            empty_[v][slot % kHalf] = slot < kPairs ? 0.0 : kInfinity;
            const double alpha = alpha_of(pair);
            const double beta = beta_of(pair);
            t_[v][slot % kHalf] = alpha * (1.0 + beta);
            t_squared_[v][slot % kHalf] = t_[v][slot % kHalf] * t_[v][slot % kHalf];
            t_and_q_[v][slot % kHalf] = alpha * (1.0 + beta + beta);
            if (slot % kHalf == 0) t_low_[v] = t[slot];
            t_high_[v] = t[slot < kPairs ? slot : kPairs - 1];
        }
        for (std::uint32_t i = 0; i < n_; ++i) targets_[i] = static_cast<double>(p.targets[i]);
        second_ = n_ > 3;
    }

    void set(const ScanParams&, unsigned lane, const double* bounds) {
        bound_[lane] = bounds[0];
        bounds_[lane / kHalf][lane % kHalf] = bounds[0];
    }

    OMBRIX_ALWAYS_INLINE unsigned pass(const ScanParams&, const LaneWindow<L>& w) const {
        unsigned open = first_terms_below(w.g, 0) | (first_terms_below(w.g, 1) << kHalf);
        for (unsigned rest = open; rest != 0; rest &= rest - 1) {
            const unsigned lane = static_cast<unsigned>(__builtin_ctz(rest));
            if (!some_pair_below(w.g, lane)) open &= ~(1u << lane);
        }
        return open;
    }

  private:
    static double alpha_of(unsigned pair) { return HoltWinters::factor(static_cast<int>(pair / 9 + 1)); }
    static double beta_of(unsigned pair) { return HoltWinters::factor(static_cast<int>(pair % 9 + 1)); }

    static OMBRIX_ALWAYS_INLINE F64 widen(U32 x, unsigned half) {
        Half h;
        __builtin_memcpy(&h, reinterpret_cast<const char*>(&x) + half * sizeof h, sizeof h);
        return __builtin_convertvector(h, F64);
    }

    static OMBRIX_ALWAYS_INLINE F64 size_of(F64 a) { return a < 0.0 ? -a : a; }

    // HoltWinters::first_terms_exceed on half the lanes, negated: bit l set where the floor
    // of the first two errors stays below the bound.
    OMBRIX_ALWAYS_INLINE unsigned first_terms_below(const U32* g, unsigned half) const {
        const F64 g0 = widen(g[0], half);
        const F64 g1 = widen(g[1], half);
        const F64 first = targets_[2] - (g1 * 2.0 - g0);
        const F64 margin = size_of(first) - 2.0;
        const F64 first_least = larger(margin, F64{});
        F64 least = first_least * first_least;
        if (second_) {
            const F64 step = widen(g[2], half) - g1 * 2.0 + g0;
            const F64 aim = (targets_[3] - g1 * 3.0 + g0 * 2.0) * 100.0;
            const F64 low = smaller(step * 11.0, step * 171.0);
            const F64 high = larger(step * 11.0, step * 171.0);
            const F64 apart = aim < low ? low - aim : (aim > high ? aim - high : F64{});
            const F64 second = apart / 100.0 - 3.0;
            const F64 second_least = larger(second, F64{});
            least = second_least * second_least + least;
        }
        return double_lane_bits(least < bounds_[half]);
    }

    // The scorer's pair loop for one lane, all pairs at once and without the early stop
    // against the best pair: whether some pair finishes below the bound.
    bool some_pair_below(const U32* g, unsigned lane) const {
        const double bound = bound_[lane];
        const double g1 = static_cast<double>(g[1][lane]);
        const double level0 = static_cast<double>(g[0][lane]);
        const double trend0 = g1 - level0;
        const double start = level0 + trend0;
        F64 level[kPairVectors];
        F64 trend[kPairVectors];
        F64 sse[kPairVectors];
        bool live[kPairVectors];
        bool any = false;
        const Early early = early_errors(g, lane);
        const Span span = n_ < 4 ? Span{-kInfinity, kInfinity} : span_of(early, bound);
        for (unsigned v = 0; v < kPairVectors; ++v) {
            live[v] = t_high_[v] >= span.low && t_low_[v] <= span.high &&
                      (n_ < 4 || early_terms_below(early, lane, v));
            if (!live[v]) continue;
            any = true;
            const F64 level1 = alpha_[v] * g1 + a_[v] * start;
            trend[v] = beta_[v] * (level1 - level0) + b_[v] * trend0;
            level[v] = level1;
            sse[v] = empty_[v];
        }
        for (std::uint32_t i = 2; any && i < n_; ++i) {
            const double value = static_cast<double>(g[i][lane]);
            any = false;
            for (unsigned v = 0; v < kPairVectors; ++v) {
                if (!live[v]) continue;
                const F64 forecast = level[v] + trend[v];
                const F64 error = targets_[i] - forecast;
                sse[v] = error * error + sse[v];
                live[v] = double_lane_bits(sse[v] < bound) != 0;
                any = any || live[v];
                const F64 next_level = value * alpha_[v] + a_[v] * forecast;
                trend[v] = trend[v] * b_[v] + (next_level - level[v]) * beta_[v];
                level[v] = next_level;
            }
        }
        return any;
    }

    // The first three errors in closed form. With t = α (1 + β) and q = α β, the forecasts are
    // 2 g1 − g0, then 3 g1 − 2 g0 + t s, then 4 g1 − 3 g0 + (t + q) s + t u − t² s, where
    // s = g2 − 2 g1 + g0 and u = g3 − 3 g1 + 2 g0; the scorer's doubles stray from these by far
    // less than 1 while every value is below 2^32, so errors less 4 (the third less 8) are
    // floors of the scorer's. Every integer here is exact in doubles.
    struct Early {
        double first_least;  // the floor of the first error's size
        double second_aim;   // d3 − 3 g1 + 2 g0: the second error is this less t s
        double third_aim;    // d4 − 4 g1 + 3 g0
        double s;
        double u;
    };

    Early early_errors(const U32* g, unsigned lane) const {
        const double g0 = static_cast<double>(g[0][lane]);
        const double g1 = static_cast<double>(g[1][lane]);
        const double first = targets_[2] - (g1 * 2.0 - g0);
        Early e{};
        e.first_least = larger((first < 0.0 ? -first : first) - 2.0, 0.0);
        e.second_aim = targets_[3] - g1 * 3.0 + g0 * 2.0;
        e.s = static_cast<double>(g[2][lane]) - g1 * 2.0 + g0;
        if (n_ > 4) {
            e.third_aim = targets_[4] - g1 * 4.0 + g0 * 3.0;
            e.u = static_cast<double>(g[3][lane]) - g1 * 3.0 + g0 * 2.0;
        }
        return e;
    }

    // The values of t for which the first two errors may stay below the bound, a little
    // wider than they need be: |second_aim − t s| − 4 must stay below the root of what the
    // first error leaves of the bound.
    struct Span {
        double low;
        double high;
    };

    static Span span_of(const Early& e, double bound) {
        const double left = bound - e.first_least * e.first_least;
        if (!(left < kInfinity)) return Span{-kInfinity, kInfinity};
        const double reach = (__builtin_sqrt(larger(left, 0.0)) + 4.0) * (1.0 + 0x1p-20) + 1.0;
        if (e.s == 0.0) {
            const bool any = (e.second_aim < 0.0 ? -e.second_aim : e.second_aim) < reach;
            return any ? Span{-kInfinity, kInfinity} : Span{kInfinity, -kInfinity};
        }
        const double one = (e.second_aim - reach) / e.s;
        const double other = (e.second_aim + reach) / e.s;
        return Span{smaller(one, other) - 0x1p-20, larger(one, other) + 0x1p-20};
    }

    // Whether some pair of vector v may keep its first errors (two, or three where there are)
    // below the bound; the sum's own rounding allowed for.
    bool early_terms_below(const Early& e, unsigned lane, unsigned v) const {
        const F64 second = e.second_aim - t_[v] * e.s;
        const F64 second_least = larger((second < 0.0 ? -second : second) - 4.0, F64{});
        F64 least = second_least * second_least + e.first_least * e.first_least;
        if (n_ > 4) {
            const F64 third = e.third_aim - t_and_q_[v] * e.s - t_[v] * e.u + t_squared_[v] * e.s;
            const F64 third_least = larger((third < 0.0 ? -third : third) - 8.0, F64{});
            least = third_least * third_least + least;
        }
        return double_lane_bits(least * (1.0 - 0x1p-40) < bound_[lane]) != 0;
    }

    std::uint32_t n_;
    bool second_;
    double targets_[64] = {};
    double bound_[L];
    F64 bounds_[2];
    F64 alpha_[kPairVectors];
    F64 a_[kPairVectors];
    F64 beta_[kPairVectors];
    F64 b_[kPairVectors];
    F64 empty_[kPairVectors];  // the sum each slot starts from: +∞ past the 81 pairs
    F64 t_[kPairVectors];          // α (1 + β) of each pair
    F64 t_squared_[kPairVectors];  // its square
    F64 t_and_q_[kPairVectors];    // α (1 + β) + α β
    double t_low_[kPairVectors];   // the least t of each vector's pairs
    double t_high_[kPairVectors];  // the greatest
};

}  // namespace
}  // namespace ombrix::compute::simd
