#pragma once
// The Trend Direction lane filter: the disagreements among the newest 32 steps, a floor of the
// key, against the least count that misses each lane's bound.

#include <cstdint>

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
    explicit Filter(const ScanParams&) {}
    static bool covers(const ScanParams&) { return true; }

    // The least count of disagreements that misses the bound; 33 is more than the lanes count.
    void set(const ScanParams&, unsigned lane, const double* bound) {
        std::uint32_t c = 0;
        while (c < 33 && static_cast<double>(c) < bound[0]) ++c;
        cap[lane] = c;
    }

    static OMBRIX_ALWAYS_INLINE U32 popcount(U32 x) {
        x = x - ((x >> 1) & 0x55555555u);
        x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0Fu;
        return (x * 0x01010101u) >> 24;
    }

    // The newest 32 steps are part of the count, so a lane already past its cap there is out.
    OMBRIX_ALWAYS_INLINE U32 pass(const ScanParams& p, const LaneWindow<L>& w) const {
        const std::uint32_t steps = p.count - 1 < 32 ? p.count - 1 : 32;
        const auto mask = static_cast<std::uint32_t>(low_bits(steps));
        const auto targets = static_cast<std::uint32_t>(p.target_directions);
        return as_mask(popcount((w.directions ^ targets) & mask) < cap);
    }
};

}  // namespace
}  // namespace ombrix::compute::simd
