#pragma once
// What the processor's lane filters and the GPU's filters take alike from a job and its bounds,
// written once so that the two cannot drift apart (one header a method, this one for all).
// Everything is inlined where it is used: the lanes' wide objects may share no symbol with the
// plain build.

#include <cmath>
#include <cstdint>

#include "compute/host_device.h"
#include "compute/scan_params.h"

namespace ombrix::compute {

// The nearest float not below x, and not above x: margins rounded the safe way.
OMBRIX_HD OMBRIX_ALWAYS_INLINE float float_above(double x) {
    const auto f = static_cast<float>(x);
    return static_cast<double>(f) < x ? nextafterf(f, HUGE_VALF) : f;
}

OMBRIX_HD OMBRIX_ALWAYS_INLINE float float_below(double x) {
    const auto f = static_cast<float>(x);
    return static_cast<double>(f) > x ? nextafterf(f, -HUGE_VALF) : f;
}

// The largest |g − d| a position g from 1 to range can have; drawings come from the site
// unchecked, so d may lie anywhere in 32 bits.
OMBRIX_ALWAYS_INLINE std::uint64_t farthest_from(const ScanParams& p, std::uint32_t d) {
    const std::uint64_t below = d > 1u ? d - 1u : 1u - std::uint64_t{d};
    const std::uint64_t above = d > p.range ? d - p.range : p.range - std::uint64_t{d};
    return below > above ? below : above;
}

}  // namespace ombrix::compute
