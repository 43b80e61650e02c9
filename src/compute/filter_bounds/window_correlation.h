#pragma once
// What Window Correlation's lane filter and GPU filter take alike from a job and its bounds (see
// common.h).

#include <cmath>
#include <cstdint>

#include "compute/filter_bounds/common.h"

namespace ombrix::compute {

// Window Correlation. A filter sums in floats what the scorer sums in doubles, each sum widened
// by a margin that covers both sides' rounding, and turns a window away only when even the
// widened correlation stays at or under the bound. With u = 2^-24, n drawings and every shifted
// value y = g − M within H of 0, the float sums of y, y² and c·y (c the centred drawings) are
// off by at most (3n + 7)u·nH² (the spread) and (n + 3)u·HΣ|c| + H|Σc| (the cross sum); the
// margins are (4n + 16)u·nH² and (2n + 16)u·HΣ|c| + H|Σc|, the extra covering the scorer's
// doubles, and the spread's is widened by (n + 3)u·H² for each time a filter carries Σ y² from
// one window to the next (`slides`). The reciprocal square root and the last product stay
// within 2^-11, the threshold gives up 2^-10.
struct CorrelationMargins {
    std::uint32_t middle = 0;  // M: the shift that keeps the float sums small
    float centred[64] = {};
    float cross_margin = 0.0f;
    float spread_margin = 0.0f;
    float inverse_count = 0.0f;
    double root_ss = 0.0;
};

OMBRIX_ALWAYS_INLINE CorrelationMargins correlation_margins(const ScanParams& p, double slides) {
    CorrelationMargins out;
    out.middle = static_cast<std::uint32_t>((p.range + 1ull) / 2);
    const std::uint32_t n = p.count;
    const double u = 0x1p-24;
    const std::uint32_t above = p.range - out.middle;
    const double h = static_cast<double>(out.middle - 1 > above ? out.middle - 1 : above);
    double spread = 0.0;
    double sum = 0.0;
    for (std::uint32_t j = 0; j < n; ++j) {
        const double c = static_cast<double>(p.targets[j]) - p.target_mean;
        out.centred[j] = static_cast<float>(c);
        spread += std::fabs(c);
        sum += c;
    }
    out.cross_margin = float_above((2.0 * n + 16.0) * u * h * spread + std::fabs(sum) * h);
    out.spread_margin = float_above(((4.0 * n + 16.0) * n + slides * (n + 3.0)) * u * h * h);
    out.inverse_count = 1.0f / static_cast<float>(n);
    out.root_ss = std::sqrt(p.target_ss);
    return out;
}

// The widened product (Σc·y + cross_margin) / sqrt(spread + side) must exceed `least`. Key −r is
// below b exactly when r > −b; keys lie in [−1, 1], so a bound above 1 takes every window and
// one at −1 or below takes none.
struct CorrelationCut {
    float side;
    float least;
};

OMBRIX_HD OMBRIX_ALWAYS_INLINE CorrelationCut correlation_cut(double bound,
                                                              const CorrelationMargins& m) {
    if (!(bound > -1.0)) return {m.spread_margin, HUGE_VALF};
    if (bound > 1.0) return {m.spread_margin, -HUGE_VALF};
    const double t = -bound * m.root_ss;
    // A positive r must beat the bound against the smallest spread the window may have.
    return {-bound >= 0.0 ? -m.spread_margin : m.spread_margin, float_below(t - fabs(t) * 0x1p-10)};
}

}  // namespace ombrix::compute
