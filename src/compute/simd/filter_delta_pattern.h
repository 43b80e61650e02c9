#pragma once
// The Delta Pattern lane filter: the scorer's own integer cap on the sum of step differences.

#include <cstdint>

#include "compute/delta_pattern.h"
#include "compute/filter_bounds/delta_pattern.h"
#include "compute/scan_params.h"
#include "compute/simd/lane_filter.h"

namespace ombrix::compute::simd {
namespace {

// kCount drawings, or 0 for any number.
template <unsigned L, std::uint32_t kCount>
struct DeltaPatternFilter {
    using U32 = typename Lanes<L>::U32;
    using I32 = typename Lanes<L>::I32;
    LaneCaps<L, 1> caps;
    std::uint32_t target_deltas[64];

    static constexpr bool kLanes = true;
    // Jobs of up to 17 drawings whose sums need no holding have a form of their own for each
    // count, chosen with the scanner: every term summed in straight code before the one test.
    static constexpr std::uint32_t kFixedCounts = 17;
    template <std::uint32_t N>
    using Fixed = DeltaPatternFilter<L, N>;
    // The forms for a count read each step once, as the scan takes it.
    static constexpr bool kReadsSteps = kCount != 0;
    // The windows a block at a time: 1.3 times as fast on AVX2, a little faster on AVX-512.
    static constexpr bool kInBlocks = true;

    explicit DeltaPatternFilter(const ScanParams& p) {
        for (std::uint32_t k = 0; k + 1 < p.count; ++k) {
            target_deltas[k] = static_cast<std::uint32_t>(p.target_deltas[k]);
            drawn_total_ += target_deltas[k];
        }
        held_ = step_difference_reach(p) * (p.count - 1) > kSaturated;
    }

    // Step differences must fit 31 bits for the lanes to take them as the scorer does.
    static bool covers(const ScanParams& p) {
        return step_difference_reach(p) < (std::uint64_t{1} << 31);
    }

    // Whether the job has a form of its own, Fixed<p.count>.
    static bool fixes(const ScanParams& p) {
        return p.count >= 2 && p.count <= kFixedCounts && covers(p) && !DeltaPatternFilter(p).held_;
    }

    void set(const ScanParams& p, unsigned lane, const double* bound) {
        caps.set(lane, 0, DeltaPattern::cap_of(p, bound[0]));
    }

    OMBRIX_ALWAYS_INLINE unsigned pass(const ScanParams& p, const LaneWindow<L>& w) const {
        if constexpr (kCount != 0) {
            return whole(w);
        } else {
            return held_ ? below<true>(p, w) : below<false>(p, w);
        }
    }

  private:
    // Every step difference fits 31 bits (see covers), so a signed difference's size gives it.
    template <bool kHeld>
    OMBRIX_ALWAYS_INLINE unsigned below(const ScanParams& p, const LaneWindow<L>& w) const {
        return sum_below<kHeld>(p.count - 1, caps.cap[0], [&](std::uint32_t k) {
            return distance<true>(w.g[k + 1] - w.g[k], splat<U32>(target_deltas[k]));
        });
    }

    // E = Σ |s_k − t_k| as 2 Σ max(s_k, t_k) − Σ s_k − Σ t_k, the maxima signed (every step
    // and drawn step lies within ±(2^31 − 1), see covers): the steps telescope to the window's
    // last value less its first, and a max and an add per term replace three operations. Every
    // part is taken modulo 2^32, and so is E, which needs no held limit here (E < 2^32 − 1).
    OMBRIX_ALWAYS_INLINE unsigned whole(const LaneWindow<L>& w) const {
        if constexpr (kCount < 2) {
            return 0;  // no such job (see fixes)
        } else {
            // The maxima compare signed and add unsigned, where a wrap is defined.
            U32 most{};
            each_of_fixed<kCount - 1>([&](std::uint32_t k) OMBRIX_LAMBDA_ALWAYS_INLINE {
                most += reinterpret_cast<U32>(
                    larger(reinterpret_cast<I32>(w.steps[k]),
                           splat<I32>(static_cast<std::int32_t>(target_deltas[k]))));
            });
            const U32 sum = most + most - (w.newest - w.g[0]) - drawn_total_;
            return below_bits(sum, caps.cap[0]);
        }
    }

    bool held_;                      // sums of differences could pass kSaturated
    std::uint32_t drawn_total_ = 0;  // Σ t_k, wrapped
};

template <unsigned L>
struct Filter<L, DeltaPattern> : DeltaPatternFilter<L, 0> {
    using DeltaPatternFilter<L, 0>::DeltaPatternFilter;
};

}  // namespace
}  // namespace ombrix::compute::simd
