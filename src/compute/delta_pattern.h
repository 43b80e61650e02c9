#pragma once
// Delta Pattern: how the steps between generated values follow the steps between drawings,
// by their summed difference and their cosine similarity. Stateless; host and device.

#include <cmath>
#include <cstdint>

#include "compute/method.h"
#include "compute/scan_params.h"
#include "compute/window.h"

namespace ombrix::compute {

struct DeltaPattern {
    static constexpr Method kMethod = Method::delta_pattern;
    static constexpr unsigned kLists = 1;
    static constexpr bool kWholeKeys = false;
    static constexpr bool kUsesDirections = false;

    struct Sums {
        std::uint64_t e = 0;  // Σ |s_k − t_k|
        double a = 0.0;       // Σ s_k²
        double b = 0.0;       // Σ t_k × s_k
    };

    // The step total past which the key cannot end below the bound.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE std::uint64_t cap_of(const ScanParams& p, double bound) {
        if (bound == kInfinity) return kNoCap;
        const double v = (p.delta_scale * bound) / 0.6;
        if (!(v > 0.0)) return 0;
        if (!(v < kTwoTo64)) return kNoCap;
        return static_cast<std::uint64_t>(v) + 2;
    }

    // False when the step total reached the cap.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE bool sum_steps(const ScanParams& p,
                                                         const std::uint32_t* g, std::uint64_t cap,
                                                         Sums& sums) {
        for (std::uint32_t k = 0; k + 1 < p.count; ++k) {
            const std::int64_t s = static_cast<std::int64_t>(g[k + 1]) - g[k];
            const std::int64_t t = p.target_deltas[k];
            const std::int64_t diff = s - t;
            sums.e += static_cast<std::uint64_t>(diff < 0 ? -diff : diff);
            if (sums.e >= cap) return false;
            const double sd = static_cast<double>(s);
            sums.a = sd * sd + sums.a;
            sums.b = static_cast<double>(t) * sd + sums.b;
        }
        return true;
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE bool scorable(const ScanParams& p, const Sums& sums) {
        return sums.a > 0.0 && p.delta_ss > 0.0;
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double cosine(const ScanParams& p, const Sums& sums) {
        return sums.b / std::sqrt(sums.a * p.delta_ss);
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double combined(const ScanParams& p, const Sums& sums) {
        const double c = cosine(p, sums);
        const double penalty = c > 1.0 ? 0.0 : ((1.0 - (c < -1.0 ? -1.0 : c)) * 0.5) * 0.4;
        return (static_cast<double>(sums.e) / p.delta_scale) * 0.6 + penalty;
    }

    // The bound with its step cap, worked out once whenever the scan's bound changes.
    struct Limits {
        double bound;
        std::uint64_t cap;
    };

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Limits limits(const ScanParams& p, const double* bounds) {
        return Limits{bounds[0], cap_of(p, bounds[0])};
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE unsigned keys(const ScanParams& p, const Window& w,
                                                        const Limits& limits, double* keys) {
        Sums sums;
        if (!sum_steps(p, w.g, limits.cap, sums) || !scorable(p, sums)) return 0;
        const double key = combined(p, sums);
        if (!(key < limits.bound)) return 0;
        keys[0] = key;
        return 1;
    }
};

}  // namespace ombrix::compute
