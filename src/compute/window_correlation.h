/*
 * Two passes over the window give its mean, then its squared deviations and the cross products
 * with the drawings, whose own mean and sum of squares come ready in the scan parameters. The
 * correlation is negated into a key, so the closest match has the lowest, and only a key under the
 * caller's bound is reported.
 */
#pragma once
// Window Correlation: Pearson's r between the generated values and the drawings, ranked by −r.
// Stateless; host and device.

#include <cmath>
#include <cstdint>

#include "compute/method.h"
#include "compute/scan_params.h"
#include "compute/window.h"

namespace ombrix::compute {

struct WindowCorrelation {
    static constexpr Method kMethod = Method::window_correlation;
    static constexpr unsigned kLists = 1;
    static constexpr bool kWholeKeys = false;
    static constexpr bool kUsesDirections = false;

    struct Out {
        double mean_generated = 0.0;
        double correlation = 0.0;  // clamped to [−1, 1]
        bool valid = false;        // the generated values vary
    };

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Out evaluate(const ScanParams& p,
                                                       const std::uint32_t* g) {
        Out out;
        const std::uint32_t n = p.count;
        // Summing in 64-bit integers keeps the total exact and clear of 32-bit overflow.
        std::uint64_t sum = 0;
        for (std::uint32_t j = 0; j < n; ++j) sum += g[j];
        const double mg = static_cast<double>(sum) / static_cast<double>(n);
        double sgg = 0.0;
        double sdg = 0.0;
        for (std::uint32_t j = 0; j < n; ++j) {
            const double dg = static_cast<double>(g[j]) - mg;
            sgg = dg * dg + sgg;
            sdg = (static_cast<double>(p.targets[j]) - p.target_mean) * dg + sdg;
        }
        out.mean_generated = mg;
        // The negated test also catches NaN. A constant window such as 5, 5, 5 has sgg 0 and would
        // divide by zero, so it leaves with valid still false.
        if (!(sgg > 0.0 && p.target_ss > 0.0)) return out;
        const double r = sdg / std::sqrt(sgg * p.target_ss);
        // Rounding can push r slightly past 1 in size. Values 1, 2, 3 against drawings 2, 4, 6
        // give sgg 2, sdg 4 and, with target_ss 8, r = 4 / sqrt(16) = 1.
        out.correlation = r > 1.0 ? 1.0 : (r < -1.0 ? -1.0 : r);
        out.valid = true;
        return out;
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE unsigned keys(const ScanParams& p, const Window& w,
                                                        const double* bounds, double* keys) {
        const Out out = evaluate(p, w.g);
        if (!out.valid) return 0;
        const double key = -out.correlation;
        if (!(key < bounds[0])) return 0;
        keys[0] = key;
        return 1;
    }
};

}  // namespace ombrix::compute
