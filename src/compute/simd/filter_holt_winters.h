#pragma once
// The Holt-Winters lane filter. Included by lanes.h once its shared helpers (Lanes, splat,
// lane_bits, LaneWindow and the Filter template) are declared.
//
// Two stages, neither of which can turn away a window the scorer would take. First, across
// the seeds, the scorer's own floor of the first two errors: every quantity in it is an
// integer below 2^53, exact in doubles, so the lanes reach the very value the scorer tests.
// The lanes it leaves open are queued and confirmed one by one: the second and third errors of
// every smoothing pair in closed form (see Early) rule out most pairs, and the rest run side by
// side with the scorer's operations in the scorer's order, term by term, until every pair's sum
// of squared errors reaches the bound (where the scorer abandons each of them). Only a window
// with a pair that stays below to the end goes to the scorer.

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
        // then err alike, and more vectors are left out before they start.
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
            const double t_of = t_[v][slot % kHalf];
            m_[v][slot % kHalf] = t_of * t_of - t_of - alpha * beta;
        }
        for (std::uint32_t i = 0; i < n_; ++i) targets_[i] = static_cast<double>(p.targets[i]);
        second_ = n_ > 3;
    }

    void set(const ScanParams&, unsigned lane, const double* bounds) {
        bound_[lane] = bounds[0];
        bounds_[lane / kHalf][lane % kHalf] = bounds[0];
    }

    // The floor of the first two errors across the lanes; the lanes it leaves open are
    // confirmed one by one.
    static constexpr bool kDeferred = true;

    OMBRIX_ALWAYS_INLINE unsigned pass(const ScanParams&, const LaneWindow<L>& w) const {
        return first_terms_below(w.g, 0) | (first_terms_below(w.g, 1) << kHalf);
    }

    // The scorer's pair loop for one lane, all pairs at once and without the early stop
    // against the best pair: whether some pair finishes below the bound. Only the vectors with
    // a pair whose first three errors may stay below run their loop.
    bool confirm(const U32* g, unsigned lane) const {
        std::uint32_t open = n_ > 4 ? near_pairs(g, lane) : (1u << kPairVectors) - 1;
        if (open == 0) return false;
        const double bound = bound_[lane];
        const double g1 = static_cast<double>(g[1][lane]);
        const double level0 = static_cast<double>(g[0][lane]);
        const double trend0 = g1 - level0;
        const double start = level0 + trend0;
        F64 level[kPairVectors];
        F64 trend[kPairVectors];
        F64 sse[kPairVectors];
        for (std::uint32_t rest = open; rest != 0; rest &= rest - 1) {
            const unsigned v = static_cast<unsigned>(__builtin_ctz(rest));
            const F64 level1 = alpha_[v] * g1 + a_[v] * start;
            trend[v] = beta_[v] * (level1 - level0) + b_[v] * trend0;
            level[v] = level1;
            sse[v] = empty_[v];
        }
        for (std::uint32_t i = 2; open != 0 && i < n_; ++i) {
            const double value = static_cast<double>(g[i][lane]);
            for (std::uint32_t rest = open; rest != 0; rest &= rest - 1) {
                const unsigned v = static_cast<unsigned>(__builtin_ctz(rest));
                const F64 forecast = level[v] + trend[v];
                const F64 error = targets_[i] - forecast;
                sse[v] = error * error + sse[v];
                if (double_lane_bits(sse[v] < bound) == 0) open &= ~(1u << v);
                const F64 next_level = value * alpha_[v] + a_[v] * forecast;
                trend[v] = trend[v] * b_[v] + (next_level - level[v]) * beta_[v];
                level[v] = next_level;
            }
        }
        return open != 0;
    }

    // Bit v set where some pair of vector v may keep its first three errors below the bound
    // (see Early); where there are five drawings or more. Most windows have no pair near: that
    // is known from all vectors at once, and only the rest tell which.
    std::uint32_t near_pairs(const U32* g, unsigned lane) const {
        const Early early = early_errors(g, lane, bound_[lane]);
        return some_pair_near(early) ? each_vector_near(early) : 0;
    }

  private:
    static double alpha_of(unsigned pair) {
        return HoltWinters::factor(static_cast<int>(pair / 9 + 1));
    }
    static double beta_of(unsigned pair) {
        return HoltWinters::factor(static_cast<int>(pair % 9 + 1));
    }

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

    // The second and third errors in closed form. With t = α (1 + β) and q = α β, the
    // forecasts are 2 g1 − g0, then 3 g1 − 2 g0 + t s, then
    // 4 g1 − 3 g0 + (t + q) s + t u − t² s, where s = g2 − 2 g1 + g0 and u = g3 − 3 g1 + 2 g0.
    // So the errors are e2 = B − t s and e3 = C + m s − t u, with B = d3 − 3 g1 + 2 g0,
    // C = d4 − 4 g1 + 3 g0 and m = t² − t − q. The integers are exact in doubles; the
    // scorer's errors stray from these (and the lanes' from theirs, every value being below
    // 2^32) by far less than 1, say e2 by at most 4 and e3 by 8.
    //
    // A pair the scorer keeps has e1² + e2² + e3² below the bound (1 + 2^-50) in its own
    // errors, its sum rounding down by less than that; and e1 is at least the floor f the
    // first stage takes. So its own (e2, e3) lies within ρ = √(bound (1 + 2^-50) − f²) of 0,
    // and the closed forms within ρ + √(4² + 8²) < ρ + 9: e2² + e3² < (ρ + 9)². `reach` is
    // computed at least that large, every rounding taken upward, and the lanes' sum of
    // squares, rounding up by less than 2^-50, is tested against it widened by 2^-38.
    struct Early {
        double second_aim;  // B
        double third_aim;   // C
        double s;
        double u;
        double reach;  // (ρ + 9)², rounded up and widened
    };

    Early early_errors(const U32* g, unsigned lane, double bound) const {
        const double g0 = static_cast<double>(g[0][lane]);
        const double g1 = static_cast<double>(g[1][lane]);
        const double first = targets_[2] - (g1 * 2.0 - g0);
        const double first_least = larger((first < 0.0 ? -first : first) - 2.0, 0.0);
        const double left = bound * (1.0 + 0x1p-40) - first_least * first_least * (1.0 - 0x1p-40);
        const double root = __builtin_sqrt(larger(left, 0.0)) * (1.0 + 0x1p-40) + 9.0;
        Early e{};
        e.second_aim = targets_[3] - g1 * 3.0 + g0 * 2.0;
        e.third_aim = targets_[4] - g1 * 4.0 + g0 * 3.0;
        e.s = static_cast<double>(g[2][lane]) - g1 * 2.0 + g0;
        e.u = static_cast<double>(g[3][lane]) - g1 * 3.0 + g0 * 2.0;
        e.reach = root * root * (1.0 + 0x1p-38);
        return e;
    }

    // All ones in the lanes of vector v whose pair may keep its first three errors below the
    // bound.
    OMBRIX_ALWAYS_INLINE auto pair_near(const Early& e, unsigned v) const {
        const F64 second = e.second_aim - t_[v] * e.s;
        const F64 third = e.third_aim + m_[v] * e.s - t_[v] * e.u;
        return second * second + third * third < e.reach;
    }

    OMBRIX_ALWAYS_INLINE bool some_pair_near(const Early& e) const {
        auto near = pair_near(e, 0);
#pragma GCC unroll 32
        for (unsigned v = 1; v < kPairVectors; ++v) near |= pair_near(e, v);
        return double_lane_bits(near) != 0;
    }

    // Bit v set where some pair of vector v is near.
    OMBRIX_ALWAYS_INLINE std::uint32_t each_vector_near(const Early& e) const {
        std::uint32_t near = 0;
        for (unsigned v = 0; v < kPairVectors; ++v) {
            near |= (double_lane_bits(pair_near(e, v)) != 0 ? 1u : 0u) << v;
        }
        return near;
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
    F64 t_[kPairVectors];      // α (1 + β) of each pair
    F64 m_[kPairVectors];      // t² − t − α β
};

}  // namespace
}  // namespace ombrix::compute::simd
