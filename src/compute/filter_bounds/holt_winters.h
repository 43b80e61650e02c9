#pragma once
// What Holt-Winters's lane filter and GPU filter take alike from a job and its bounds (see
// common.h).

#include <cmath>
#include <cstdint>

#include "compute/filter_bounds/common.h"
#include "compute/holt_winters.h"

namespace ombrix::compute {

// Holt-Winters. A smoothing pair's t = α (1 + β), m = t² − t − α β and
// q = −t³ + 2 t² + 2 α β t − t − 2 α β, which give its second to fourth errors in closed form.
struct HoltPair {
    double t;
    double m;
    double q;
};

OMBRIX_ALWAYS_INLINE HoltPair holt_pair(unsigned pair) {
    const double alpha = HoltWinters::factor(static_cast<int>(pair / 9 + 1));
    const double beta = HoltWinters::factor(static_cast<int>(pair % 9 + 1));
    const double t = alpha * (1.0 + beta);
    const double ab = alpha * beta;
    return {t, t * t - t - ab, -t * t * t + 2.0 * t * t + 2.0 * ab * t - t - 2.0 * ab};
}

// How far below the exact errors the float forms take their floors: with D the larger of the
// third and fourth drawings and R the range, 2 + 2^-21 (D + R) for the first error and
// 3 + 2^-18 (D + R) for the second's distance from its interval; and c = 19 + 2^-18 Λ for the
// closed forms, Λ the largest of the fourth to sixth drawings plus 10 R. `targets` holds the
// first six drawings, 0 past the job's.
struct HoltSlacks {
    double most;  // D + R
    float first;
    float second;
    double screen;
};

OMBRIX_ALWAYS_INLINE HoltSlacks holt_slacks(const ScanParams& p, const double* targets) {
    HoltSlacks out;
    out.most = (targets[2] > targets[3] ? targets[2] : targets[3]) + static_cast<double>(p.range);
    out.first = float_above(2.0 + out.most * 0x1p-21);
    out.second = float_above(3.0 + out.most * 0x1p-18);
    const double a = targets[3] > targets[4] ? targets[3] : targets[4];
    const double aims = a > targets[5] ? a : targets[5];
    out.screen = 19.0 + (aims + 10.0 * static_cast<double>(p.range)) * 0x1p-18;
    return out;
}

// What the float sum of the first two errors' floors is tested against: the bound widened by
// 2^-22, more than that sum rounds up.
OMBRIX_HD OMBRIX_ALWAYS_INLINE float holt_first_cap(double bound) {
    return float_above(bound * (1.0 + 0x1p-22));
}

// bound (1 + 2^-50) + 2 c √bound + c², made 1 + 5 · widening times larger: one for the 2^-50 and
// its own roundings, four for those of the reach. Endless where the bound is.
OMBRIX_HD OMBRIX_ALWAYS_INLINE double holt_reach_top(double bound, double c, double widening) {
    const double root = sqrt(bound > 0.0 ? bound : 0.0) * (1.0 + 0x1p-40);
    return (bound + root * c * 2.0 + c * c) * (1.0 + widening * 5.0);
}

}  // namespace ombrix::compute
