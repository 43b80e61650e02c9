#pragma once
// Trend Direction: the steps on which the generated values and the drawings disagree about
// rising, from the direction bits the scanner keeps. Stateless; host and device.

#include <cstdint>

#include "compute/method.h"
#include "compute/scan_params.h"
#include "compute/window.h"

namespace ombrix::compute {

struct TrendDirection {
    static constexpr Method kMethod = Method::trend_direction;
    static constexpr unsigned kLists = 1;
    static constexpr bool kWholeKeys = false;
    static constexpr bool kUsesDirections = true;

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE std::uint32_t disagreements(const ScanParams& p,
                                                                      std::uint64_t directions) {
        const std::uint64_t differ = (directions ^ p.target_directions) & low_bits(p.count - 1);
        return static_cast<std::uint32_t>(popcount64(differ));
    }

    // The direction bits of a window read directly, for callers without a scanner.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE std::uint64_t directions_of(const std::uint32_t* g,
                                                                      std::uint32_t n) {
        std::uint64_t bits = 0;
        for (std::uint32_t i = 1; i < n; ++i) bits = (bits << 1) | (g[i] > g[i - 1] ? 1u : 0u);
        return bits;
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE unsigned keys(const ScanParams& p, const Window& w,
                                                        const double* bounds, double* keys) {
        const double key = static_cast<double>(disagreements(p, w.directions));
        if (!(key < bounds[0])) return 0;
        keys[0] = key;
        return 1;
    }
};

}  // namespace ombrix::compute
