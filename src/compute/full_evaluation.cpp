/*
 * Scores one window of generated values in full, with the method's named figures beside the score.
 * evaluate_pair regenerates a seed's values at an offset and hands them to evaluate_values, which
 * counts the hits, builds the Window and lets with_scorer pick the fill overload by scorer type. A
 * fill runs its scorer's own arithmetic without a bound, then sets the score and adds the figures,
 * or clears valid when the scorer refuses the window.
 */
#include "compute/full_evaluation.h"

#include <algorithm>
#include <vector>

#include "compute/generate.h"
#include "compute/scorers.h"

namespace ombrix::compute {
namespace {

// An infinite bound keeps HoltWinters from giving up a poor window; its factor pairs are still
// dropped against the best pair so far.
constexpr double kNoBounds[3] = {kInfinity, kInfinity, kInfinity};

// Each fills a Result whose seed, offset, hits and valid flag are already set.
void fill(LowestDeltaTotal, const ScanParams& p, const Window& w, Result& r) {
    std::uint64_t total = 0;
    LowestDeltaTotal::total_below(p, w.g, kNoCap, total);
    // Starts from the first position, so at least one drawing is required.
    std::uint32_t lowest = abs_diff(w.g[0], p.targets[0]);
    for (std::uint32_t j = 1; j < p.count; ++j) {
        lowest = std::min(lowest, abs_diff(w.g[j], p.targets[j]));
    }
    r.score = static_cast<double>(total);
    add(r, "delta_total", static_cast<std::int64_t>(total));
    add(r, "lowest_delta", static_cast<std::int64_t>(lowest));
}

void fill(SlidingWindowMae, const ScanParams& p, const Window& w, Result& r) {
    const SlidingWindowMae::Out out = SlidingWindowMae::evaluate(p, w, kNoBounds);
    if (!out.valid[0]) {
        r.valid = false;
        return;
    }
    double naive = 0.0;
    // The mean step between neighbouring drawings, the error of forecasting each by the one
    // before: 3, 7, 5 gives (4 + 2) / 2 = 3, so an mae of 1.5 becomes a mase of 0.5.
    for (std::uint32_t j = 1; j < p.count; ++j) {
        naive = naive + static_cast<double>(abs_diff(p.targets[j], p.targets[j - 1]));
    }
    naive = naive / static_cast<double>(p.count - 1);
    r.score = out.mae;
    add(r, "mae", out.mae);
    add(r, "best_window_size", static_cast<std::int64_t>(out.best_window));
    // Equal drawings make naive 0; mase is then left out instead of dividing by zero.
    if (naive > 0.0) add(r, "mase", out.mae / naive);
    add(r, "smape", out.smape);
    add(r, "maape", out.maape);
}

void fill(WindowCorrelation, const ScanParams& p, const Window& w, Result& r) {
    const WindowCorrelation::Out out = WindowCorrelation::evaluate(p, w.g);
    if (!out.valid) {
        r.valid = false;
        return;
    }
    r.score = out.correlation;
    add(r, "correlation", out.correlation);
    add(r, "mean_generated", out.mean_generated);
    add(r, "mean_target", p.target_mean);
}

void fill(TrendDirection, const ScanParams& p, const Window& w, Result& r) {
    const std::uint32_t comparisons = p.count - 1;
    // With 5 drawings and 1 disagreement, 4 − 1 = 3 matches give 0.75; a single drawing would make
    // it 0 / 0.
    const std::uint32_t matches = comparisons - TrendDirection::disagreements(p, w.directions);
    const double accuracy = static_cast<double>(matches) / static_cast<double>(comparisons);
    r.score = accuracy;
    add(r, "accuracy", accuracy);
    add(r, "direction_matches", static_cast<std::int64_t>(matches));
    add(r, "total_comparisons", static_cast<std::int64_t>(comparisons));
}

void fill(MultiWindowConsensus, const ScanParams& p, const Window& w, Result& r) {
    const MultiWindowConsensus::Out out = MultiWindowConsensus::evaluate(p, w.g, kInfinity);
    if (!out.finished) {
        r.valid = false;
        return;
    }
    std::vector<double> totals;
    std::vector<double> weights;
    for (std::uint32_t l = 0; l < p.window_count; ++l) {
        totals.push_back(static_cast<double>(out.window_totals[l]));
        weights.push_back(p.window_weights[l]);
    }
    r.score = out.score;
    add(r, "consensus_score", out.score);
    add(r, "window_scores", std::move(totals));
    add(r, "window_weights", std::move(weights));
}

void fill(DeltaPattern, const ScanParams& p, const Window& w, Result& r) {
    DeltaPattern::Sums sums;
    // The order matters: the sums are complete only once sum_steps answers true. Equal generated
    // values leave sums.a at 0, where the cosine would divide by zero.
    if (!DeltaPattern::sum_steps(p, w.g, kNoCap, sums) || !DeltaPattern::scorable(p, sums)) {
        r.valid = false;
        return;
    }
    // Rounding can carry the cosine just past ±1; combined limits its own copy the same way, so
    // figure and score agree.
    const double cosine = std::clamp(DeltaPattern::cosine(p, sums), -1.0, 1.0);
    r.score = DeltaPattern::combined(p, sums);
    add(r, "combined_score", r.score);
    add(r, "delta_total", static_cast<std::int64_t>(sums.e));
    add(r, "delta_cosine_similarity", cosine);
}

void fill(HoltWinters, const ScanParams& p, const Window& w, Result& r) {
    const HoltWinters::Out out = HoltWinters::evaluate(p, w, kNoBounds);
    if (!out.valid) {
        r.valid = false;
        return;
    }
    r.score = out.sse;
    add(r, "sse", out.sse);
    add(r, "alpha", out.alpha);
    add(r, "beta", out.beta);
    add(r, "forecast_accuracy", out.forecast_accuracy);
}

}  // namespace

Result evaluate_values(Method method, const ScanParams& params,
                       const std::vector<std::uint32_t>& values) {
    Result result;
    result.valid = true;
    // Reads params.count entries, so values must hold at least that many.
    for (std::uint32_t j = 0; j < params.count; ++j) {
        if (values[j] == params.targets[j]) ++result.hits;
    }
    const Window window{values.data(), result.hits > 0,
                        TrendDirection::directions_of(values.data(), params.count)};
    with_scorer(method, [&](auto scorer) { fill(scorer, params, window, result); });
    // A refused window gets a fixed score, whatever its fill left there.
    if (!result.valid) result.score = 0.0;
    return result;
}

Result evaluate_pair(Method method, const ScanParams& params, std::uint32_t seed,
                     std::uint32_t offset) {
    std::vector<std::uint32_t> values;
    generate_values(seed, offset, params.range, params.count, values);
    Result result = evaluate_values(method, params, values);
    // Set last because evaluate_values builds a fresh Result that knows neither.
    result.seed = seed;
    result.offset = offset;
    return result;
}

}  // namespace ombrix::compute
