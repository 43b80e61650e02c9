#pragma once
// Holt-Winters on a GPU thread, in two stages, neither of which can turn away a window the scorer
// would take. In every window, the scorer's floor of the first two errors in floats, taken low
// enough to cover their rounding (see pass). In the warp's converged pass, for the windows that
// floor leaves open, the second to fourth errors of every smoothing pair in closed form, in floats
// (see confirm); only a window with a pair whose early errors may stay below goes to the scorer.

#include <cstdint>

#include "compute/cuda/filters/filter.h"
#include "compute/filter_bounds/holt_winters.h"
#include "compute/holt_winters.h"

namespace ombrix::compute::gpu {

// a − b c, rounded once.
OMBRIX_HD OMBRIX_ALWAYS_INLINE float minus_product(float a, float b, float c) {
    return fmaf(-b, c, a);
}

OMBRIX_HD OMBRIX_ALWAYS_INLINE float plus_product(float a, float b, float c) {
    return fmaf(b, c, a);
}

template <>
struct FilterJob<HoltWinters> {
    static constexpr unsigned kPairs = 81;
    static constexpr float kWidening = 0x1p-20f;
    float targets[4];   // the third to sixth drawings
    float first_slack;  // 2 and 3, the scorer's own slack, and each float form's error
    float second_slack;
    double screen_slack;  // c for confirm's reach
    float t[kPairs];  // α (1 + β), t² − t − α β and −t³ + 2 t² + 2 α β t − t − 2 α β of each
    float m[kPairs];  // pair, rounded to floats
    float q[kPairs];

    static FilterJob make(const ScanParams& p) {
        FilterJob job{};
        double targets[6] = {};
        for (std::uint32_t i = 0; i < p.count && i < 6; ++i) targets[i] = p.targets[i];
        for (unsigned pair = 0; pair < kPairs; ++pair) {
            const HoltPair coefficients = holt_pair(pair);
            job.t[pair] = static_cast<float>(coefficients.t);
            job.m[pair] = static_cast<float>(coefficients.m);
            job.q[pair] = static_cast<float>(coefficients.q);
        }
        const HoltSlacks slacks = holt_slacks(p, targets);
        job.first_slack = slacks.first;
        job.second_slack = slacks.second;
        job.screen_slack = slacks.screen;
        for (unsigned k = 0; k < 4; ++k) job.targets[k] = static_cast<float>(targets[k + 2]);
        return job;
    }
};

template <bool kNarrow>
struct Filter<HoltWinters, kNarrow> {
    using Job = FilterJob<HoltWinters>;
    float bound_float;

    static bool fits(const ScanParams&) { return true; }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void set(const ScanParams&, const Job&, const double* bounds) {
        bound_float = holt_first_cap(bounds[0]);
    }

    // The first error's floor, max(|first| − slack, 0).
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE float first_floor(float first, float slack) {
        return fmaxf(fabsf(first) - slack, 0.0f);
    }

    // HoltWinters::first_terms_exceed, negated and in floats. With D the larger of the two
    // drawings read and R the range (every value lies in 1 … R), each value, drawing and result
    // rounded once to a float, the first error strays from the exact one by less than
    // 2^-24 (2D + 7R) and the second's distance from its interval by less than 2^-24 (4D + 42R)
    // (|step| ≤ 2R, the interval's ends 0.11 and 1.71 times it). So each floor is taken lower by
    // 2^-21 (D + R) and 2^-18 (D + R), and the sum of their squares, rounding up by less than
    // 2^-22, is tested against the bound widened by 2^-22: a window the scorer's floor keeps
    // passes.
    template <class W>
    OMBRIX_HD OMBRIX_ALWAYS_INLINE bool pass(const ScanParams&, const Job& job, const W& w) const {
        const auto g0 = static_cast<float>(w[0]);
        const auto g1 = static_cast<float>(w[1]);
        const float first = job.targets[0] - (g1 * 2.0f - g0);
        const float first_least = first_floor(first, job.first_slack);
        float least = first_least * first_least;
        if (w.count() > 3) {
            const float step = static_cast<float>(w[2]) - g1 * 2.0f + g0;
            const float aim = job.targets[1] - g1 * 3.0f + g0 * 2.0f;
            const float low = fminf(step * 0.11f, step * 1.71f);
            const float high = fmaxf(step * 0.11f, step * 1.71f);
            const float apart = fmaxf(low - aim, aim - high);
            const float second_least = fmaxf(apart - job.second_slack, 0.0f);
            least = second_least * second_least + least;
        }
        return least < bound_float;
    }

    // The second to fourth errors in closed form. With t = α (1 + β) and a = α β, the forecasts
    // are 2 g1 − g0, then 3 g1 − 2 g0 + t s, then 4 g1 − 3 g0 + (t + a) s + t u − t² s, where
    // s = g2 − 2 g1 + g0 and u = g3 − 3 g1 + 2 g0; each next one is the last plus the trend plus
    // t times the last miss. So the errors are e2 = B − t s, e3 = C + m s − t u and
    // e4 = D − t v + m u + q s, with B = d3 − 3 g1 + 2 g0, C = d4 − 4 g1 + 3 g0,
    // D = d5 − 5 g1 + 4 g0, v = g4 − 4 g1 + 3 g0, m = t² − t − a and
    // q = −t³ + 2 t² + 2 a t − t − 2 a. The scorer's errors stray from these by far less than 1,
    // say e2 by at most 4, e3 by 8 and e4 by 16.
    //
    // A pair the scorer keeps has e1² + … + e4² below the bound (1 + 2^-50) in its own errors
    // (to e3 with five drawings), its sum rounding down by less than that; and e1 is at least the
    // floor f of pass. So its own (e2, e3, e4) lies within ρ = √(bound (1 + 2^-50) − f²) of 0, and
    // the closed forms within ρ + 19. In floats, with Λ the largest of the fourth to sixth
    // drawings plus 10 R, each of B, C, D, s, u and v strays by less than 5 · 2^-24 Λ, and e2, e3
    // and e4 together by less than 2^-18 Λ: a pair the scorer keeps has float errors within
    // ρ + c of 0 with c = 19 + 2^-18 Λ, and (ρ + c)² ≤ bound (1 + 2^-50) + 2 c √bound + c² − f².
    // The reach is that, from the bound's reach_top, widened by half the widening, which the sum
    // of squares, rounding up by less than 2^-22, stays below. With four drawings or fewer every
    // window goes to the scorer.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE bool confirm(const ScanParams& p, const Job& job,
                                                       const std::uint32_t* g,
                                                       const double* bounds) {
        if (p.count <= 4) return true;
        const float reach_top =
            float_above(holt_reach_top(bounds[0], job.screen_slack, Job::kWidening));
        const auto g0 = static_cast<float>(g[0]);
        const auto g1 = static_cast<float>(g[1]);
        const auto g2 = static_cast<float>(g[2]);
        const auto g3 = static_cast<float>(g[3]);
        const auto g4 = static_cast<float>(g[4]);
        const float first = job.targets[0] - (g1 * 2.0f - g0);
        const float first_least = first_floor(first, job.first_slack);
        const float second_aim = job.targets[1] - g1 * 3.0f + g0 * 2.0f;
        const float third_aim = job.targets[2] - g1 * 4.0f + g0 * 3.0f;
        const float fourth_aim = job.targets[3] - g1 * 5.0f + g0 * 4.0f;
        const float s = g2 - g1 * 2.0f + g0;
        const float u = g3 - g1 * 3.0f + g0 * 2.0f;
        const float v = g4 - g1 * 4.0f + g0 * 3.0f;
        // Each rounding is within 2^-24, far below the widening: the product, rounded twice, is
        // at most f² (1 − widening), and the difference at least 1 + widening / 2 times the reach.
        const float reach =
            reach_top - first_least * (first_least * (1.0f - Job::kWidening * 2.0f));
        const bool fourth = p.count > 5;
        for (unsigned pair = 0; pair < Job::kPairs; ++pair) {
            const float t = job.t[pair];
            const float m = job.m[pair];
            const float second = minus_product(second_aim, t, s);
            const float third = minus_product(plus_product(third_aim, m, s), t, u);
            float sum = third * third;
            if (fourth) {
                const float e4 = plus_product(plus_product(minus_product(fourth_aim, t, v), m, u),
                                              job.q[pair], s);
                sum = plus_product(sum, e4, e4);
            }
            if (plus_product(sum, second, second) < reach) return true;
        }
        return false;
    }
};

}  // namespace ombrix::compute::gpu
