#pragma once
// Work per second of this thread's processor time, as the best of equal slices of the time
// given: the host's other work only ever slows a slice down, so the best slice is the nearest
// to what the core can do, and alternate runs of two builds can be compared.

#include <cstdint>
#include <functional>

namespace ombrix::bench {

// Runs `step` (one piece of work, answering how much) for `seconds` in `slices` equal parts.
double best_rate(double seconds, unsigned slices, const std::function<std::uint64_t()>& step);

}  // namespace ombrix::bench
