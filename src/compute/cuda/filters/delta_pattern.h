#pragma once
// Delta Pattern on a GPU thread: the total of the step differences against the scorer's own
// step cap, past which its key cannot end below the bound.

#include <cstdint>
#include <type_traits>

#include "compute/cuda/filters/filter.h"
#include "compute/cuda/lane_ops.h"
#include "compute/delta_pattern.h"
#include "compute/filter_bounds/delta_pattern.h"

namespace ombrix::compute::gpu {

// |a − b| + acc for signed a and b whose difference lies within ±(2^31 − 1).
OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t signed_distance_plus(std::int32_t a, std::int32_t b,
                                                                  std::uint32_t acc) {
#ifdef __CUDA_ARCH__
    return __sad(a, b, acc);
#else
    const std::int64_t d = std::int64_t{a} - b;
    return static_cast<std::uint32_t>(d < 0 ? -d : d) + acc;
#endif
}

template <bool kNarrow>
struct Filter<DeltaPattern, kNarrow> {
    using Job = FilterJob<DeltaPattern>;
    using Cap = std::conditional_t<kNarrow, std::uint32_t, std::uint64_t>;
    Cap cap;

    // Every step difference fits 31 bits and their total stays below 2^32 − 1.
    static bool fits(const ScanParams& p) {
        const std::uint64_t most = step_difference_reach(p);
        return most < (std::uint64_t{1} << 31) && most * (p.count - 1) < 0xFFFF'FFFFu;
    }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void set(const ScanParams& p, const Job&, const double* bounds) {
        const std::uint64_t c = DeltaPattern::cap_of(p, bounds[0]);
        if constexpr (kNarrow) {
            cap = narrow_cap(c);
        } else {
            cap = c;
        }
    }

    template <class W>
    OMBRIX_HD OMBRIX_ALWAYS_INLINE bool pass(const ScanParams& p, const Job&, const W& w) const {
        Cap sum = 0;
        OMBRIX_UNROLL
        for (std::uint32_t k = 0; k + 1 < w.count(); ++k) {
            if constexpr (kNarrow) {
                const auto step = static_cast<std::int32_t>(w[k + 1] - w[k]);
                sum =
                    signed_distance_plus(step, static_cast<std::int32_t>(p.target_deltas[k]), sum);
            } else {
                const std::int64_t diff = (std::int64_t{w[k + 1]} - w[k]) - p.target_deltas[k];
                sum += static_cast<std::uint64_t>(diff < 0 ? -diff : diff);
            }
        }
        return sum < cap;
    }
};

}  // namespace ombrix::compute::gpu
