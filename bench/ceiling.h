#pragma once
// The ceiling every method's rate is held against: the plainest scan the lanes can run. It
// generates every value of as many seeds as the lanes hold and sums all 10 differences of every
// window without a branch, keeping each seed's best; no method scans faster on the same lanes.

#include "compute/simd/lane_scan.h"

namespace ombrix::bench {

// Pairs per second of this thread's processor time over `seconds`, on the given path (which
// this processor must run): the best of `slices` equal parts (see best_rate.h).
double ceiling_rate(compute::simd::LanePath path, double seconds, unsigned slices);

}  // namespace ombrix::bench
