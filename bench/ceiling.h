#pragma once
// The two yardsticks every method's rate is held against on a lane path: the ceiling, the
// plainest scan the lanes can run (every value generated, all 10 differences of every window
// summed, each seed's least sum kept; see ceiling_impl.h), which no method scans faster on the
// same lanes, and the generation alone, the floor under any scan.

#include "compute/simd/lane_scan.h"

namespace ombrix::bench {

// Pairs per second of this thread's processor time over `seconds`, on the given path (which
// this processor must run): the best of `slices` equal parts (see best_rate.h).
double ceiling_rate(compute::simd::LanePath path, double seconds, unsigned slices);

// Values generated and taken to their positions per second, likewise.
double generation_rate(compute::simd::LanePath path, double seconds, unsigned slices);

}  // namespace ombrix::bench
