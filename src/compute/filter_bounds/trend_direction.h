#pragma once
// What Trend Direction's lane filter and GPU filter take alike from a job and its bounds (see
// common.h).

#include <cmath>
#include <cstdint>

#include "compute/filter_bounds/common.h"

namespace ombrix::compute {

// Trend Direction: the least count of disagreeing rises that misses the bound, or `over` where
// that is more than a filter counts (it counts at most over − 1).
OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t disagreements_missing(double bound,
                                                                   std::uint32_t over) {
    if (!(bound > 0.0)) return 0;
    return bound >= static_cast<double>(over) ? over : static_cast<std::uint32_t>(ceil(bound));
}

}  // namespace ombrix::compute
