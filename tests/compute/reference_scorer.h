/*
 * Turns one window of generated values, g, and the drawings, d, into ranking keys where lower is
 * better. The function keys finds out whether any position hits and hands over to the function of
 * the job's method, which returns one entry per ranked list and leaves an entry empty when the
 * window cannot be ranked there. The caller must supply at least as many values in g as there are
 * drawings, since nothing here checks it. Results are compared exactly, so reordering
 * floating-point steps can change the answer.
 */
#pragma once
// A slow scorer written straight from the methods' definitions: no ring, no early stop, no
// bound, every window generated afresh. The engine must agree with it bit for bit.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "compute/job_spec.h"

namespace ombrix::compute::reference {

using Keys = std::vector<std::optional<double>>;  // one per ranked list; empty: no key

inline double delta(std::uint32_t a, std::uint32_t b) {
    return static_cast<double>(a > b ? a - b : b - a);
}

// The first list ranks every window, the second only windows with a hit, and it stays empty for
// winning_only jobs. For g = 4, 10, 10 and d = 7, 4, 10 the total is 3 + 6 + 0 = 9, and the hit at
// the end puts 9 in both lists.
inline Keys lowest_delta_total(const std::vector<std::uint32_t>& g,
                               const std::vector<std::uint32_t>& d, bool hit, bool winning_only) {
    std::uint64_t total = 0;
    // Subtracts the smaller from the larger because an unsigned difference would wrap around.
    for (std::size_t j = 0; j < d.size(); ++j) total += g[j] > d[j] ? g[j] - d[j] : d[j] - g[j];
    const double key = static_cast<double>(total);
    return {key, hit && !winning_only ? std::optional<double>(key) : std::nullopt};
}

// Picks the window width with the lowest mean absolute error, then works out the other two errors
// at that same width. At least six drawings are needed; with fewer, no width is chosen and the
// divisions below have no meaning.
inline Keys sliding_window_mae(const std::vector<std::uint32_t>& g,
                               const std::vector<std::uint32_t>& d) {
    const std::size_t n = d.size();
    // The mean of the w generated values before position i, not including g[i]; i must be at least
    // w.
    auto forecast = [&](std::size_t i, std::size_t w) {
        std::uint64_t sum = 0;
        for (std::size_t k = i - w; k < i; ++k) sum += g[k];
        return static_cast<double>(sum) / static_cast<double>(w);
    };
    std::size_t best = 0;
    double best_mae = 0.0;
    for (const std::size_t w : {5ul, 10ul, 15ul, 20ul, 30ul}) {
        // Widths rise, so the first that leaves nothing to forecast ends the search. With 11
        // drawings, 5 and 10 are tried, the latter on a single term.
        if (n <= w) break;
        double sum = 0.0;
        for (std::size_t i = w; i < n; ++i)
            sum += std::fabs(static_cast<double>(d[i]) - forecast(i, w));
        const double mae = sum / static_cast<double>(n - w);
        // The strict comparison keeps the narrower width on a tie; best == 0 means none has been
        // chosen yet.
        if (best == 0 || mae < best_mae) {
            best = w;
            best_mae = mae;
        }
    }
    double smape = 0.0;
    double maape = 0.0;
    for (std::size_t i = best; i < n; ++i) {
        const double c = forecast(i, best);
        const double dd = static_cast<double>(d[i]);
        const double e = std::fabs(dd - c);
        // Forecast and drawing both being 0 would give 0/0, so that term counts as 0. A forecast
        // of 4 for a drawing of 6 gives 2 * 2 / 10 = 0.4.
        smape += c + dd > 0 ? e * 2 / (c + dd) : 0.0;
        // A drawing of 0 cannot be divided by, so a wrong forecast gets the value atan approaches
        // for ever larger errors and a right one gets 0.
        maape += d[i] != 0 ? std::atan(e / dd) : (dd - c != 0 ? 1.5707963267948966 : 0.0);
    }
    const double terms = static_cast<double>(n - best);
    return {best_mae, smape / terms, maape / terms};
}

// Pearson correlation of the two series, negated so that the strongest positive match has the
// lowest key.
inline Keys window_correlation(const std::vector<std::uint32_t>& g,
                               const std::vector<std::uint32_t>& d) {
    const std::size_t n = d.size();
    std::uint64_t gsum = 0;
    std::uint64_t dsum = 0;
    for (std::size_t j = 0; j < n; ++j) {
        gsum += g[j];
        dsum += d[j];
    }
    const double mg = static_cast<double>(gsum) / static_cast<double>(n);
    const double md = static_cast<double>(dsum) / static_cast<double>(n);
    double sgg = 0.0;
    double sdd = 0.0;
    double sdg = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        sgg += (g[j] - mg) * (g[j] - mg);
        sdd += (d[j] - md) * (d[j] - md);
        sdg += (d[j] - md) * (g[j] - mg);
    }
    // If either series is constant the correlation is undefined, and the window gets no key.
    if (!(sgg > 0 && sdd > 0)) return {std::nullopt};
    // Rounding can push the quotient slightly past 1 or -1.
    const double r = std::clamp(sdg / std::sqrt(sgg * sdd), -1.0, 1.0);
    return {-r};
}

inline Keys trend_direction(const std::vector<std::uint32_t>& g,
                            const std::vector<std::uint32_t>& d) {
    int disagree = 0;
    for (std::size_t i = 1; i < d.size(); ++i) {
        // Equal neighbours count as not rising, just like falling ones. For g = 4, 4, 9 and d = 5,
        // 3, 2 the first step agrees and the second does not, so the key is 1.
        if ((g[i] > g[i - 1]) != (d[i] > d[i - 1])) ++disagree;
    }
    return {static_cast<double>(disagree)};
}

// Averages the differences over the first 5, 10 and more positions and blends the averages by
// weight. Dividing by the weights actually used keeps short jobs on the same scale: with 12
// drawings and averages of 2 and 3 the key is (2 * 0.3 + 3 * 0.25) / 0.55, about 2.45. Fewer than
// five drawings would leave 0/0.
inline Keys multi_window_consensus(const std::vector<std::uint32_t>& g,
                                   const std::vector<std::uint32_t>& d) {
    const std::size_t sizes[] = {5, 10, 15, 20, 25, 30};
    const double weights[] = {0.3, 0.25, 0.2, 0.15, 0.075, 0.025};
    double acc = 0.0;
    double weight_sum = 0.0;
    for (std::size_t l = 0; l < 6 && d.size() >= sizes[l]; ++l) {
        std::uint64_t total = 0;
        for (std::size_t j = 0; j < sizes[l]; ++j) total += g[j] > d[j] ? g[j] - d[j] : d[j] - g[j];
        acc += static_cast<double>(total) / static_cast<double>(sizes[l]) * weights[l];
        weight_sum += weights[l];
    }
    return {acc / weight_sum};
}

inline Keys delta_pattern(const std::vector<std::uint32_t>& g, const std::vector<std::uint32_t>& d,
                          std::uint32_t range) {
    const std::size_t n = d.size();
    std::uint64_t e = 0;
    double a = 0.0;
    double b = 0.0;
    double tt = 0.0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        // Widened to signed 64 bits first, since a step down would wrap in unsigned arithmetic.
        const std::int64_t s = std::int64_t{g[k + 1]} - g[k];
        const std::int64_t t = std::int64_t{d[k + 1]} - d[k];
        e += static_cast<std::uint64_t>(std::llabs(s - t));
        a += static_cast<double>(s) * static_cast<double>(s);
        b += static_cast<double>(t) * static_cast<double>(s);
        tt += static_cast<double>(t) * static_cast<double>(t);
    }
    // If either series never changes there is no direction to compare, so there is no key.
    if (!(a > 0 && tt > 0)) return {std::nullopt};
    const double c = b / std::sqrt(a * tt);
    // A cosine of 1 adds 0, one of 0 adds 0.2 and one of -1 adds 0.4; values pushed outside by
    // rounding are held to those ends.
    const double p = c > 1 ? 0.0 : (1 - std::max(c, -1.0)) * 0.5 * 0.4;
    const double scale = static_cast<double>(range) * static_cast<double>(n - 1);
    // With range 10, g = 1, 4, 2 and d = 2, 3, 5, the steps 3, -2 and 1, 2 differ by 6 in all.
    // That gives 6 / 20 * 0.6 = 0.18, plus about 0.22 for direction.
    return {static_cast<double>(e) / scale * 0.6 + p};
}

// Tries 81 pairs of smoothing factors and keeps the smallest squared error. Level and trend follow
// the generated values only; the drawings enter just through the error.
inline Keys holt_winters(const std::vector<std::uint32_t>& g, const std::vector<std::uint32_t>& d) {
    std::optional<double> best;
    for (int j = 1; j <= 9; ++j) {
        for (int k = 1; k <= 9; ++k) {
            const double alpha = j / 10.0;
            const double beta = k / 10.0;
            double level = g[0];
            double trend = double(g[1]) - double(g[0]);
            const double start = level + trend;
            // Position 1 updates level and trend but adds no error, so scoring starts at the third
            // drawing and two drawings alone give 0.
            const double level1 = alpha * g[1] + (1 - alpha) * start;
            trend = beta * (level1 - level) + (1 - beta) * trend;
            level = level1;
            double sse = 0.0;
            for (std::size_t i = 2; i < d.size(); ++i) {
                // The forecast is made before g[i] is used. After g = 2, 4 it is about 6, so a
                // third drawing of 7 adds about 1.
                const double f = level + trend;
                sse += (d[i] - f) * (d[i] - f);
                const double next = g[i] * alpha + (1 - alpha) * f;
                trend = trend * (1 - beta) + (next - level) * beta;
                level = next;
            }
            if (!best || sse < *best) best = sse;
        }
    }
    return {best};
}

inline Keys keys(const JobSpec& spec, const std::vector<std::uint32_t>& g) {
    const auto& d = spec.drawings;
    bool hit = false;
    // Hits count by position: 4, 10 against 10, 4 has none, although the values are the same.
    for (std::size_t j = 0; j < d.size(); ++j) hit = hit || g[j] == d[j];
    switch (spec.method) {
        case Method::lowest_delta_total:
            return lowest_delta_total(g, d, hit, spec.winning_only);
        case Method::sliding_window_mae:
            return sliding_window_mae(g, d);
        case Method::window_correlation:
            return window_correlation(g, d);
        case Method::trend_direction:
            return trend_direction(g, d);
        case Method::multi_window_consensus:
            return multi_window_consensus(g, d);
        case Method::delta_pattern:
            return delta_pattern(g, d, spec.range);
        default:
            return holt_winters(g, d);
    }
}

// Applies the same position-by-position rule as keys, so that a caller can drop a window without a
// hit before scoring it.
inline bool has_hit(const JobSpec& spec, const std::vector<std::uint32_t>& g) {
    for (std::size_t j = 0; j < spec.drawings.size(); ++j) {
        if (g[j] == spec.drawings[j]) return true;
    }
    return false;
}

}  // namespace ombrix::compute::reference
