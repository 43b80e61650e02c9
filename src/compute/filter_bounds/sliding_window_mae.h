#pragma once
// What Sliding Window MAE's lane filter and GPU filter take alike from a job and its bounds (see
// common.h).

#include <cmath>
#include <cstdint>

#include "compute/filter_bounds/common.h"
#include "compute/sliding_window_mae.h"

namespace ombrix::compute {

// Sliding Window MAE: position i's least sMAPE and MAAPE term per unit of A_i / w (every
// forecast lies in 1 … range; the arctangent is concave, E_i the largest error the position can
// have), and the side of the range's middle its drawing lies on (s_i (w d_i − S_i) ≤ A_i).
struct MaeUnits {
    double smape;  // 2 / (range + d_i)
    double maape;  // atan(E_i / d_i) / E_i, π/2 / E_i where d_i is 0
    std::int32_t side;
};

OMBRIX_ALWAYS_INLINE MaeUnits mae_units(const ScanParams& p, std::uint32_t i) {
    const double d = static_cast<double>(p.targets[i]);
    const auto far = static_cast<double>(farthest_from(p, p.targets[i]));
    const double slope = p.targets[i] != 0 ? std::atan(far / d) : SlidingWindowMae::kHalfPi;
    const double middle = (static_cast<double>(p.range) + 1.0) * 0.5;
    return {2.0 / (static_cast<double>(p.range) + d), far > 0.0 ? slope / far : 0.0,
            d > middle ? 1 : (d < middle ? -1 : 0)};
}

}  // namespace ombrix::compute
