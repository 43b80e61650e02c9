#pragma once
// Lowest Delta Total: the sum of |g_j − d_j|, ranked in every window (list 0) and in windows
// with an exact hit (list 1). Stateless; host and device.

#include <cstdint>

#include "compute/method.h"
#include "compute/scan_params.h"
#include "compute/window.h"

namespace ombrix::compute {

struct LowestDeltaTotal {
    static constexpr Method kMethod = Method::lowest_delta_total;
    static constexpr unsigned kLists = 2;
    static constexpr bool kWholeKeys = true;
    static constexpr bool kUsesDirections = false;

    // A winning-only job scores hit windows alone, all of which list 0 ranks: list 1 stays empty.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE bool receives(const ScanParams& p, unsigned list) {
        return list == 0 || p.winning_only == 0;
    }

    // A whole-number key enters only below the bound's integer part. Sums of differences stay
    // far below 2^63, so bounds from there up cap nothing.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE std::uint64_t cap_of(double bound) {
        if (!(bound < kTwoTo63)) return kNoCap;
        if (!(bound > 0.0)) return 0;
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(bound));
    }

    // The caps, worked out once whenever the scan's bounds change rather than per window.
    struct Limits {
        std::uint64_t cap[kLists];
    };

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Limits limits(const ScanParams&, const double* bounds) {
        return Limits{{cap_of(bounds[0]), cap_of(bounds[1])}};
    }

    // Sums from the newest value back so a poor window stops after its first few terms.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE bool total_below(const ScanParams& p,
                                                           const std::uint32_t* g,
                                                           std::uint64_t cap,
                                                           std::uint64_t& total) {
        std::uint64_t sum = 0;
        for (std::uint32_t j = p.count; j-- > 0;) {
            sum += abs_diff(g[j], p.targets[j]);
            if (sum >= cap) return false;
        }
        total = sum;
        return true;
    }

    // Sets keys[k] and bit k of the answer for every list whose key falls below its cap.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE unsigned keys(const ScanParams& p, const Window& w,
                                                        const Limits& limits, double* keys) {
        unsigned got = 0;
        std::uint64_t total = 0;
        const bool below_first = total_below(p, w.g, limits.cap[0], total);
        if (below_first) {
            keys[0] = static_cast<double>(total);
            got = 1;
        }
        if (w.hit && receives(p, 1)) {
            const std::uint64_t cap = limits.cap[1];
            if (below_first ? total < cap : total_below(p, w.g, cap, total)) {
                keys[1] = static_cast<double>(total);
                got |= 2;
            }
        }
        return got;
    }
};

}  // namespace ombrix::compute
