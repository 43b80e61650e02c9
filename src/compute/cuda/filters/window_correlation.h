#pragma once
// Window Correlation on a GPU thread: the float sums against the widened bound (see
// correlation_margins), every window's sums taken whole.

#include <cmath>
#include <cstdint>

#include "compute/cuda/filters/filter.h"
#include "compute/filter_bounds/window_correlation.h"
#include "compute/window_correlation.h"

namespace ombrix::compute::gpu {

template <>
struct FilterJob<WindowCorrelation> : CorrelationMargins {
    static FilterJob make(const ScanParams& p) { return {correlation_margins(p, 0.0)}; }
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

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void set(const ScanParams&, const Job& job,
                                            const double* bounds) {
        const CorrelationCut cut = correlation_cut(bounds[0], job);
        side = cut.side;
        least = cut.least;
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
