#pragma once
// Holt-Winters: level-and-trend smoothing of the generated values over a 9 × 9 grid of
// smoothing factors, judged by its one-step forecasts of the drawings. Stateless; host and
// device.

#include <cstdint>

#include "compute/method.h"
#include "compute/scan_params.h"
#include "compute/window.h"

namespace ombrix::compute {

struct HoltWinters {
    static constexpr Method kMethod = Method::holt_winters;
    static constexpr unsigned kLists = 1;
    static constexpr bool kWholeKeys = false;
    static constexpr bool kUsesDirections = false;

    struct Out {
        double sse = 0.0;
        double alpha = 0.0;
        double beta = 0.0;
        double forecast_accuracy = 0.0;
        double key = 0.0;
        bool valid = false;
    };

    // j / 10 as a double division, so the grid matches the factors everywhere.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double factor(int j) {
        return static_cast<double>(j) / 10.0;
    }

    // Whatever the factors, the first forecast is 2·g1 − g0 and the second
    // 3·g1 − 2·g0 + t·(g2 − 2·g1 + g0) with t = α(1 + β) between 0.11 and 1.71, up to rounding
    // far below 1; so the errors these allow at their least show when no pair can stay below
    // the bound. Answers true only when every pair would be abandoned by its second term; the
    // keys are unchanged.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE bool first_terms_exceed(const ScanParams& p,
                                                                  const std::uint32_t* g,
                                                                  double bound) {
        const std::int64_t g0 = g[0];
        const std::int64_t g1 = g[1];
        const std::int64_t first = static_cast<std::int64_t>(p.targets[2]) - (2 * g1 - g0);
        const std::int64_t margin = (first < 0 ? -first : first) - 2;
        const double first_least = margin > 0 ? static_cast<double>(margin) : 0.0;
        double least = first_least * first_least;
        if (p.count > 3) {
            // 100 times the second error, for t·100 anywhere from 11 to 171.
            const std::int64_t step = static_cast<std::int64_t>(g[2]) - 2 * g1 + g0;
            const std::int64_t aim =
                100 * (static_cast<std::int64_t>(p.targets[3]) - 3 * g1 + 2 * g0);
            const std::int64_t low = 11 * step < 171 * step ? 11 * step : 171 * step;
            const std::int64_t high = 11 * step < 171 * step ? 171 * step : 11 * step;
            const std::int64_t apart = aim < low ? low - aim : (aim > high ? aim - high : 0);
            const double second = static_cast<double>(apart) / 100.0 - 3.0;
            const double second_least = second > 0.0 ? second : 0.0;
            least = second_least * second_least + least;
        }
        return least >= bound;
    }

    // Reads only the first bound: a pair is abandoned once its error reaches it or the best.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Out evaluate(const ScanParams& p, const Window& w,
                                                       const double* bounds) {
        Out out;
        const std::uint32_t n = p.count;
        const std::uint32_t* g = w.g;
        const std::uint32_t* d = p.targets;
        if (first_terms_exceed(p, g, bounds[0])) return out;
        const double level0 = static_cast<double>(g[0]);
        const double trend0 = static_cast<double>(g[1]) - static_cast<double>(g[0]);
        const double start = level0 + trend0;
        double best = kInfinity;
        int best_j = 0;
        int best_k = 0;
        std::uint32_t best_agreements = 0;
        for (int j = 1; j <= 9; ++j) {
            const double alpha = factor(j);
            const double a = 1.0 - alpha;
            const double level1 = alpha * static_cast<double>(g[1]) + a * start;
            for (int k = 1; k <= 9; ++k) {
                const double beta = factor(k);
                const double b = 1.0 - beta;
                const double limit = min_of(bounds[0], best);
                double trend = beta * (level1 - level0) + b * trend0;
                double level = level1;
                double previous = start;
                double sse = 0.0;
                std::uint32_t agreements = 0;
                bool finished = true;
                for (std::uint32_t i = 2; i < n; ++i) {
                    const double forecast = level + trend;
                    const double error = static_cast<double>(d[i]) - forecast;
                    sse = error * error + sse;
                    if (!(sse < limit)) {
                        finished = false;
                        break;
                    }
                    agreements += (forecast > previous) != (d[i] <= d[i - 1]) ? 1u : 0u;
                    const double next_level = static_cast<double>(g[i]) * alpha + a * forecast;
                    trend = trend * b + (next_level - level) * beta;
                    previous = forecast;
                    level = next_level;
                }
                if (finished && sse < best) {
                    best = sse;
                    best_j = j;
                    best_k = k;
                    best_agreements = agreements;
                }
            }
        }
        if (best_j == 0) return out;
        out.sse = best;
        out.alpha = factor(best_j);
        out.beta = factor(best_k);
        out.forecast_accuracy = static_cast<double>(best_agreements) / static_cast<double>(n - 2);
        out.key = best;
        out.valid = true;
        return out;
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE unsigned keys(const ScanParams& p, const Window& w,
                                                        const double* bounds, double* keys) {
        const Out out = evaluate(p, w, bounds);
        if (!out.valid) return 0;
        keys[0] = out.key;
        return 1;
    }
};

}  // namespace ombrix::compute
