#pragma once
// Trend Direction on a GPU thread: the count of disagreeing rises against the least count that
// misses the bound, the scorer's own test.

#include <cstdint>

#include "compute/cuda/filters/filter.h"
#include "compute/cuda/lane_ops.h"
#include "compute/filter_bounds/trend_direction.h"
#include "compute/trend_direction.h"

namespace ombrix::compute::gpu {

template <bool kNarrow>
struct Filter<TrendDirection, kNarrow> {
    using Job = FilterJob<TrendDirection>;
    std::uint32_t cap;

    // The rise bits of up to 33 drawings fit one word.
    static bool fits(const ScanParams& p) { return p.count <= 33; }

    // Up to 64 steps are counted.
    OMBRIX_HD OMBRIX_ALWAYS_INLINE void set(const ScanParams&, const Job&, const double* bounds) {
        cap = disagreements_missing(bounds[0], 65);
    }

    template <class W>
    OMBRIX_HD OMBRIX_ALWAYS_INLINE bool pass(const ScanParams& p, const Job&, const W& w) const {
        const std::uint32_t steps = w.count() - 1;
        if constexpr (kNarrow) {
            const auto mask = static_cast<std::uint32_t>(low_bits(steps));
            const auto differ = static_cast<std::uint32_t>(w.directions ^ p.target_directions);
            return popcount32(differ & mask) < cap;
        } else {
            const std::uint64_t differ = (w.directions ^ p.target_directions) & low_bits(steps);
            return static_cast<std::uint32_t>(popcount64(differ)) < cap;
        }
    }
};

}  // namespace ombrix::compute::gpu
