#pragma once
// Window Correlation on a GPU thread. The filter sums in floats what the scorer sums in doubles,
// each sum widened by a margin that covers both sides' rounding, and turns a window away only
// when even the widened correlation stays at or under the bound. With u = 2^-24, n drawings and
// every shifted value y = g − M within H of 0, the float sums of y, y² and c·y (c the centred
// drawings) are off by at most (3n + 7)u·nH² (the spread) and (n + 3)u·HΣ|c| + H|Σc| (the cross
// sum); the margins are (4n + 16)u·nH² and (2n + 16)u·HΣ|c| + H|Σc|, the extra covering the
// scorer's doubles. The reciprocal square root and the last product stay within 2^-11, the
// threshold gives up 2^-10.

#include <cmath>
#include <cstdint>

#include "compute/cuda/filters/filter.h"
#include "compute/window_correlation.h"

namespace ombrix::compute::gpu {

template <>
struct FilterJob<WindowCorrelation> {
    std::uint32_t middle;  // M: the shift that keeps the float sums small
    float centred[64];
    float cross_margin;
    float spread_margin;
    float inverse_count;
    double root_ss;

    static FilterJob make(const ScanParams& p) {
        FilterJob job{};
        job.middle = static_cast<std::uint32_t>((p.range + 1ull) / 2);
        const std::uint32_t n = p.count;
        const double u = 0x1p-24;
        const std::uint32_t above = p.range - job.middle;
        const double h = static_cast<double>(job.middle - 1 > above ? job.middle - 1 : above);
        double spread = 0.0;
        double sum = 0.0;
        for (std::uint32_t j = 0; j < n; ++j) {
            const double c = static_cast<double>(p.targets[j]) - p.target_mean;
            job.centred[j] = static_cast<float>(c);
            spread += std::fabs(c);
            sum += c;
        }
        job.cross_margin = float_above((2.0 * n + 16.0) * u * h * spread + std::fabs(sum) * h);
        job.spread_margin = float_above((4.0 * n + 16.0) * u * n * h * h);
        job.inverse_count = 1.0f / static_cast<float>(n);
        job.root_ss = std::sqrt(p.target_ss);
        return job;
    }
};

// 1 / sqrt(x) within 2 units in the last place on the GPU, exact on the processor; +∞ at +0.
OMBRIX_HD OMBRIX_ALWAYS_INLINE float reciprocal_root(float x) {
#ifdef __CUDA_ARCH__
    return rsqrtf(x);
#else
    return 1.0f / std::sqrt(x);
#endif
}

template <bool kNarrow>
struct Filter<WindowCorrelation, kNarrow> {
    using Job = FilterJob<WindowCorrelation>;
    float side;   // the spread's margin, subtracted where r's bound is not negative
    float least;  // the widened product must exceed this

    static bool fits(const ScanParams&) { return true; }

    // Key −r is below b exactly when r > −b; keys lie in [−1, 1], so a bound above 1 takes
    // every window and one at −1 or below takes none.
    OMBRIX_HD OMBRIX_ALWAYS_INLINE void set(const ScanParams&, const Job& job,
                                            const double* bounds) {
        const double b = bounds[0];
        side = job.spread_margin;
        if (!(b > -1.0)) {
            least = HUGE_VALF;
        } else if (b > 1.0) {
            least = -HUGE_VALF;
        } else {
            const double t = -b * job.root_ss;
            least = float_below(t - fabs(t) * 0x1p-10);
            // A positive r must beat the bound against the smallest spread the window may have.
            if (-b >= 0.0) side = -job.spread_margin;
        }
    }

    // Passes where (Σc·y + margin) / sqrt(spread ∓ margin) may exceed r's bound × sqrt(target_ss).
    // (A job whose drawings do not vary is no valid job.)
    template <class W>
    OMBRIX_HD OMBRIX_ALWAYS_INLINE bool pass(const ScanParams&, const Job& job, const W& w) const {
        float sum = 0.0f;
        float squares = 0.0f;
        float cross = 0.0f;
        OMBRIX_UNROLL
        for (std::uint32_t j = 0; j < w.count(); ++j) {
            const auto y = static_cast<float>(static_cast<std::int32_t>(w[j] - job.middle));
            sum = sum + y;
            squares = squares + y * y;
            cross = cross + job.centred[j] * y;
        }
        const float spread = squares - sum * sum * job.inverse_count + side;
        const float scale = reciprocal_root(spread > 0.0f ? spread : 0.0f);
        return (cross + job.cross_margin) * scale > least;
    }
};

}  // namespace ombrix::compute::gpu
