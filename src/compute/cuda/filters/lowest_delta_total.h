#pragma once
// Lowest Delta Total on a GPU thread: the whole sum and the exact hits of every window, which
// is the scorer's own test, so only windows that enter a list pass. A window's hits come from
// its own terms (a term equal to its drawing), one compare each, rather than from tracking
// every value against every drawing.

#include <cstdint>
#include <type_traits>

#include "compute/cuda/filters/filter.h"
#include "compute/cuda/lane_ops.h"
#include "compute/filter_bounds/lowest_delta_total.h"
#include "compute/lowest_delta_total.h"

namespace ombrix::compute::gpu {

template <bool kNarrow>
struct Filter<LowestDeltaTotal, kNarrow> {
    using Job = FilterJob<LowestDeltaTotal>;
    using Cap = std::conditional_t<kNarrow, std::uint32_t, std::uint64_t>;
    // A window enters list 0 below its cap, list 1 below its own with an exact hit; in a
    // winning-only job its one list takes hit windows alone. So with a hit the larger cap
    // decides, without one list 0's or none.
    Cap with_hit;
    Cap without_hit;

    // The sum of every term stays below 2^32 − 1, so no cap it is held against can wrap.
    static bool fits(const ScanParams& p) { return distance_reach(p).total < 0xFFFF'FFFFu; }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void set(const ScanParams& p, const Job&, const double* bounds) {
        const std::uint64_t first = LowestDeltaTotal::cap_of(bounds[0]);
        const std::uint64_t second = p.winning_only != 0 ? 0 : LowestDeltaTotal::cap_of(bounds[1]);
        const std::uint64_t hit = first > second ? first : second;
        const std::uint64_t miss = p.winning_only != 0 ? 0 : first;
        if constexpr (kNarrow) {
            with_hit = narrow_cap(hit);
            without_hit = narrow_cap(miss);
        } else {
            with_hit = hit;
            without_hit = miss;
        }
    }

    template <class W>
    OMBRIX_HD OMBRIX_ALWAYS_INLINE bool pass(const ScanParams& p, const Job&, const W& w) const {
        Cap sum = 0;
        bool hit = false;
        OMBRIX_UNROLL
        for (std::uint32_t j = 0; j < w.count(); ++j) {
            const std::uint32_t g = w[j];
            if constexpr (kNarrow) {
                sum = distance_plus(g, p.targets[j], sum);
            } else {
                sum += distance_plus(g, p.targets[j], 0u);
            }
            hit = hit | (g == p.targets[j]);
        }
        return sum < (hit ? with_hit : without_hit);
    }
};

}  // namespace ombrix::compute::gpu
