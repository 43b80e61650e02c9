/*
 * Describes the scoring methods in one constant table and answers lookups from it. The table is
 * indexed by the enum's number, and the lookups that take a Method go through method_info, so a
 * number past the end gets the last entry's answers in each of them. Text ids are matched by a
 * linear search instead.
 */
#include "compute/method.h"

namespace ombrix::compute {
namespace {

// Entries must stand in the order of the enum's numbers, because method_info indexes the table
// without comparing the method field: trend_direction is 3 and sits at index 3.
constexpr std::array<MethodInfo, 7> kInfos = {{
    {Method::lowest_delta_total, "lowest_delta_total", "Lowest Delta Total", "delta_total", false,
     1, 2, "Adds up how far each generated value lands from its drawing; the smallest total wins."},
    {Method::sliding_window_mae, "sliding_window_mae", "Sliding Window MAE", "mae", false, 6, 3,
     "Forecasts each drawing from the average of the generated values before it, with the "
     "window size that errs least."},
    {Method::window_correlation, "window_correlation", "Window Correlation", "correlation", true, 2,
     1,
     "Ranks seeds by how closely the shape of their values follows the drawings, whatever the "
     "scale."},
    {Method::trend_direction, "trend_direction", "Trend Direction", "accuracy", true, 2, 1,
     "Counts how often the generated values move up or down together with the drawings."},
    {Method::multi_window_consensus, "multi_window_consensus", "Multi-Window Consensus",
     "consensus_score", false, 5, 1,
     "Scores the first 5, 10, 15, 20, 25 and 30 drawings separately and blends the results, "
     "the short runs weighing most."},
    {Method::delta_pattern, "delta_pattern", "Delta Pattern", "combined_score", false, 2, 1,
     "Compares the step from one drawing to the next with the step between the generated "
     "values."},
    {Method::holt_winters, "holt_winters", "Holt-Winters", "sse", false, 3, 1,
     "Fits a level-and-trend smoothing to the generated values and measures how well it "
     "forecasts the drawings."},
}};

}  // namespace

// The reference points into the static table, so it stays valid for the whole run. A value of 9 is
// not below the table's size of 7 and becomes index 6.
const MethodInfo& method_info(Method method) {
    const auto index = static_cast<std::uint32_t>(method);
    return kInfos[index < kInfos.size() ? index : kInfos.size() - 1];
}

std::optional<Method> parse_method(std::string_view id) {
    for (const MethodInfo& info : kInfos) {
        if (info.id == id) return info.method;
    }
    // An unknown or empty id gives no method rather than a default one.
    return std::nullopt;
}

std::vector<std::string_view> field_names(Method method) {
    // Switching on the table entry's method rather than the argument sends an out-of-range number
    // to the names after the switch.
    switch (method_info(method).method) {
        case Method::lowest_delta_total:
            return {"delta_total", "lowest_delta"};
        case Method::sliding_window_mae:
            return {"mae", "best_window_size", "mase", "smape", "maape"};
        case Method::window_correlation:
            return {"correlation", "mean_generated", "mean_target"};
        case Method::trend_direction:
            return {"accuracy", "direction_matches", "total_comparisons"};
        case Method::multi_window_consensus:
            return {"consensus_score", "window_scores", "window_weights"};
        case Method::delta_pattern:
            return {"combined_score", "delta_total", "delta_cosine_similarity"};
        case Method::holt_winters:
            break;
    }
    return {"sse", "alpha", "beta", "forecast_accuracy"};
}

// The list number has no effect: the lists of one method share a direction.
bool list_lower_is_better(Method method, int /*list*/) {
    return !method_info(method).higher_is_better;
}

}  // namespace ombrix::compute
