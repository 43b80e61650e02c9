#pragma once
// The Trend Direction lane filter: the disagreements among the newest 32 steps, a floor of the
// key, against the least count that misses each lane's bound.

#include <cstdint>

#include "compute/filter_bounds/trend_direction.h"
#include "compute/scan_params.h"
#include "compute/simd/lane_filter.h"
#include "compute/trend_direction.h"

namespace ombrix::compute::simd {
namespace {

template <unsigned L>
struct Filter<L, TrendDirection> {
    using U32 = typename Lanes<L>::U32;
    U32 cap;

    static constexpr bool kLanes = true;
    // The windows a block at a time: about 1.15 times as fast.
    static constexpr bool kInBlocks = true;
    static bool covers(const ScanParams&) { return true; }

    explicit Filter(const ScanParams& p)
        : mask_(static_cast<std::uint32_t>(low_bits(p.count - 1 < 32 ? p.count - 1 : 32))),
          targets_(static_cast<std::uint32_t>(p.target_directions) & mask_) {}

    // The lanes count at most 32 disagreements.
    void set(const ScanParams&, unsigned lane, const double* bound) {
        cap[lane] = disagreements_missing(bound[0], 33);
    }

    // The newest 32 steps are part of the count, so a lane already past its cap there is out.
    OMBRIX_ALWAYS_INLINE unsigned pass(const ScanParams&, const LaneWindow<L>& w) const {
        return below_bits(bit_counts((w.directions & mask_) ^ targets_), cap);
    }

  private:
    std::uint32_t mask_;     // the steps counted
    std::uint32_t targets_;  // the drawings' rises among them
};

}  // namespace
}  // namespace ombrix::compute::simd
