#pragma once
// What Lowest Delta Total's lane filter and GPU filter take alike from a job and its bounds (see
// common.h).

#include <cmath>
#include <cstdint>

#include "compute/filter_bounds/common.h"

namespace ombrix::compute {

// Lowest Delta Total: the most a window's sum of distances can reach, and the widest distance.
struct DistanceReach {
    std::uint64_t total = 0;
    std::uint64_t widest = 0;
};

OMBRIX_ALWAYS_INLINE DistanceReach distance_reach(const ScanParams& p) {
    DistanceReach out;
    for (std::uint32_t j = 0; j < p.count; ++j) {
        const std::uint64_t far = farthest_from(p, p.targets[j]);
        out.total += far;
        out.widest = far > out.widest ? far : out.widest;
    }
    return out;
}

}  // namespace ombrix::compute
