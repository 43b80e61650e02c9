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

    // Sums of non-negative terms only grow, so once a partial sum passes bound × terms the
    // mean cannot end below the bound. The limit sits a few units in the last place above the
    // product so that its rounding never cuts off a sum that would still have made it.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double stop_above(double bound, std::uint32_t terms) {
        return (bound * static_cast<double>(terms)) * (1.0 + 8.881784197001252e-16);
    }

    // What the percentage errors are pruned against, for each size that can be the best.
    struct Limits {
        double bound[kLists];
        double stop[2][kSizeCount];  // sMAPE and MAAPE partial-sum limits
    };

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Limits limits(const ScanParams& p, const double* bounds) {
        Limits limits{};
        for (unsigned k = 0; k < kLists; ++k) limits.bound[k] = bounds[k];
        for (unsigned index = 0; index < kSizeCount; ++index) {
            const std::uint32_t terms = p.count > size(index) ? p.count - size(index) : 1;
            limits.stop[0][index] = stop_above(bounds[1], terms);
            limits.stop[1][index] = stop_above(bounds[2], terms);
        }
        return limits;
    }

    // Every key from the same best size; a percentage error is left invalid once it cannot
    // beat its bound, which spares most arctangents.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Out evaluate(const ScanParams& p, const Window& w,
                                                       const Limits& limits) {
        Out out;
        const std::uint32_t n = p.count;
        if (n < 6) return out;
        std::uint64_t prefix[65];
        prefix[0] = 0;
        for (std::uint32_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + w.g[i];

        unsigned best_index = 0;
        double best_mae = mae_of(p, prefix, 5);
        for (unsigned index = 1; index < kSizeCount && n > size(index); ++index) {
            const double mae = mae_of(p, prefix, size(index));
            if (mae < best_mae) {
                best_mae = mae;
                best_index = index;
            }
        }
        const std::uint32_t best = size(best_index);

        const double smape_stop = limits.stop[0][best_index];
        const double maape_stop = limits.stop[1][best_index];
        double smape_sum = 0.0;
        double maape_sum = 0.0;
        bool smape_open = true;
        bool maape_open = true;
        for (std::uint32_t i = best; i < n && (smape_open || maape_open); ++i) {
            const double c = forecast(prefix, i, best);
            const double d = static_cast<double>(p.targets[i]);
            const double e = std::fabs(d - c);
            if (smape_open) {
                smape_sum = smape_sum + (c + d > 0.0 ? (e * 2.0) / (c + d) : 0.0);
                smape_open = !(smape_sum > smape_stop);
            }
            if (maape_open) {
                const double term =
                    p.targets[i] != 0 ? std::atan(e / d) : (d - c != 0.0 ? kHalfPi : 0.0);
                maape_sum = maape_sum + term;
                maape_open = !(maape_sum > maape_stop);
            }
        }
        const double terms = static_cast<double>(n - best);
        out.mae = best_mae;
        out.smape = smape_sum / terms;
        out.maape = maape_sum / terms;
        out.best_window = best;
        out.keys[0] = out.mae;
        out.keys[1] = out.smape;
        out.keys[2] = out.maape;
        out.valid[0] = true;
        out.valid[1] = smape_open;
        out.valid[2] = maape_open;
        return out;
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE unsigned keys(const ScanParams& p, const Window& w,
                                                        const Limits& limits, double* keys) {
        const Out out = evaluate(p, w, limits);
        unsigned got = 0;
        for (unsigned k = 0; k < kLists; ++k) {
            if (out.valid[k] && out.keys[k] < limits.bound[k]) {
                keys[k] = out.keys[k];
                got |= 1u << k;
            }
        }
        return got;
    }
};

}  // namespace ombrix::compute
