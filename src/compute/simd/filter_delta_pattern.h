#pragma once
// The Delta Pattern lane filter: the scorer's own integer cap on the sum of step differences.

#include <cstdint>

#include "compute/delta_pattern.h"
#include "compute/scan_params.h"
#include "compute/simd/lane_filter.h"

namespace ombrix::compute::simd {
namespace {

template <unsigned L>
struct Filter<L, DeltaPattern> {
    using U32 = typename Lanes<L>::U32;
    using I32 = typename Lanes<L>::I32;
    LaneCaps<L, 1> caps;
    std::uint32_t target_deltas[64];

    static constexpr bool kLanes = true;

    explicit Filter(const ScanParams& p) {
        std::uint64_t widest = 0;
        for (std::uint32_t k = 0; k + 1 < p.count; ++k) {
            target_deltas[k] = static_cast<std::uint32_t>(p.target_deltas[k]);
            widest = larger(widest, step_size(p.target_deltas[k]));
        }
        held_ = (widest + p.range) * (p.count - 1) > kSaturated;
    }

    // Step differences must fit 31 bits for the lanes to take them as the scorer does.
    static bool covers(const ScanParams& p) {
        std::uint64_t widest = 0;
        for (std::uint32_t k = 0; k + 1 < p.count; ++k) {
            widest = larger(widest, step_size(p.target_deltas[k]));
        }
        return widest + p.range < (std::uint64_t{1} << 31);
    }

    static std::uint64_t step_size(std::int64_t t) {
        return static_cast<std::uint64_t>(t < 0 ? -t : t);
    }

    void set(const ScanParams& p, unsigned lane, const double* bound) {
        caps.set(lane, 0, DeltaPattern::cap_of(p, bound[0]));
    }

    OMBRIX_ALWAYS_INLINE unsigned pass(const ScanParams& p, const LaneWindow<L>& w) const {
        return held_ ? below<true>(p, w) : below<false>(p, w);
    }

  private:
    // Every step difference fits 31 bits (see covers), so a signed difference's size gives it.
    template <bool kHeld>
    OMBRIX_ALWAYS_INLINE unsigned below(const ScanParams& p, const LaneWindow<L>& w) const {
        return sum_below<kHeld>(p.count - 1, caps.cap[0], [&](std::uint32_t k) {
            return distance<true>(w.g[k + 1] - w.g[k], splat<U32>(target_deltas[k]));
        });
    }

    bool held_;  // sums of differences could pass kSaturated
};

}  // namespace
}  // namespace ombrix::compute::simd
