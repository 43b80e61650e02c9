#pragma once
// Sliding Window MAE: forecasts each drawing from the mean of the generated values before it,
// for the window size that errs least, with its percentage errors. Stateless; host and device.

#include <cmath>
#include <cstdint>

#include "compute/method.h"
#include "compute/scan_params.h"
#include "compute/window.h"

namespace ombrix::compute {

struct SlidingWindowMae {
    static constexpr Method kMethod = Method::sliding_window_mae;
    static constexpr unsigned kLists = 3;
    static constexpr bool kWholeKeys = false;
    static constexpr bool kUsesDirections = false;
    static constexpr unsigned kSizeCount = 5;
    static constexpr double kHalfPi = 1.5707963267948966;

    struct Out {
        double mae = 0.0;
        double smape = 0.0;
        double maape = 0.0;
        std::uint32_t best_window = 0;
        double keys[3] = {0.0, 0.0, 0.0};
        bool valid[3] = {false, false, false};
    };

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE std::uint32_t size(unsigned index) {
        return index == 4 ? 30u : 5u * (index + 1);
    }

    // F_i: the mean of the w values before position i, from prefix sums.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double forecast(const std::uint64_t* prefix,
                                                          std::uint32_t i, std::uint32_t w) {
        return static_cast<double>(prefix[i] - prefix[i - w]) / static_cast<double>(w);
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double mae_of(const ScanParams& p,
                                                        const std::uint64_t* prefix,
                                                        std::uint32_t w) {
        double sum = 0.0;
        for (std::uint32_t i = w; i < p.count; ++i) {
            sum = sum + std::fabs(static_cast<double>(p.targets[i]) - forecast(prefix, i, w));
        }
        return sum / static_cast<double>(p.count - w);
    }

    // Ignores the hit flag and the bounds: every list's key comes from the same best size.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Out evaluate(const ScanParams& p, const Window& w,
                                                       const double* /*bounds*/) {
        Out out;
        const std::uint32_t n = p.count;
        if (n < 6) return out;
        std::uint64_t prefix[65];
        prefix[0] = 0;
        for (std::uint32_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + w.g[i];

        std::uint32_t best = 5;
        double best_mae = mae_of(p, prefix, 5);
        for (unsigned index = 1; index < kSizeCount && n > size(index); ++index) {
            const double mae = mae_of(p, prefix, size(index));
            if (mae < best_mae) {
                best_mae = mae;
                best = size(index);
            }
        }

        double smape_sum = 0.0;
        double maape_sum = 0.0;
        for (std::uint32_t i = best; i < n; ++i) {
            const double c = forecast(prefix, i, best);
            const double d = static_cast<double>(p.targets[i]);
            const double e = std::fabs(d - c);
            smape_sum = smape_sum + (c + d > 0.0 ? (e * 2.0) / (c + d) : 0.0);
            const double maape =
                p.targets[i] != 0 ? std::atan(e / d) : (d - c != 0.0 ? kHalfPi : 0.0);
            maape_sum = maape_sum + maape;
        }
        const double terms = static_cast<double>(n - best);
        out.mae = best_mae;
        out.smape = smape_sum / terms;
        out.maape = maape_sum / terms;
        out.best_window = best;
        out.keys[0] = out.mae;
        out.keys[1] = out.smape;
        out.keys[2] = out.maape;
        out.valid[0] = out.valid[1] = out.valid[2] = true;
        return out;
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE unsigned keys(const ScanParams& p, const Window& w,
                                                        const double* bounds, double* keys) {
        const Out out = evaluate(p, w, bounds);
        unsigned got = 0;
        for (unsigned k = 0; k < kLists; ++k) {
            if (out.valid[k] && out.keys[k] < bounds[k]) {
                keys[k] = out.keys[k];
                got |= 1u << k;
            }
        }
        return got;
    }
};

}  // namespace ombrix::compute
