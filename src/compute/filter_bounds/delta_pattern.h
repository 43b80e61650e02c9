#pragma once
// What Delta Pattern's lane filter and GPU filter take alike from a job and its bounds (see
// common.h).

#include <cmath>
#include <cstdint>

#include "compute/filter_bounds/common.h"

namespace ombrix::compute {

// Delta Pattern: |t| of a drawn step, and more than any window's step can differ from one
// (a step lies within ±(range − 1)).
OMBRIX_ALWAYS_INLINE std::uint64_t step_size(std::int64_t t) {
    return static_cast<std::uint64_t>(t < 0 ? -t : t);
}

OMBRIX_ALWAYS_INLINE std::uint64_t step_difference_reach(const ScanParams& p) {
    std::uint64_t widest = 0;
    for (std::uint32_t k = 0; k + 1 < p.count; ++k) {
        const std::uint64_t size = step_size(p.target_deltas[k]);
        widest = size > widest ? size : widest;
    }
    return widest + p.range;
}

}  // namespace ombrix::compute
