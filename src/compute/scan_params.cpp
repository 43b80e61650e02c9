/*
 * Derives the constants of a job from its drawings and range, once, so that scanning a window need
 * not work them out again. Figures that hold for a single drawing come first; those that need
 * neighbouring drawings or longer runs follow the early return.
 */
#include "compute/scan_params.h"

#include <algorithm>

#include "compute/sliding_window_mae.h"

namespace ombrix::compute {
namespace {

constexpr std::uint32_t kWindowSizes[kMaxWindows] = {5, 10, 15, 20, 25, 30};
constexpr double kWindowWeights[kMaxWindows] = {0.3, 0.25, 0.2, 0.15, 0.075, 0.025};

}  // namespace

ScanParams make_scan_params(const JobSpec& spec) {
    ScanParams p{};
    const auto& d = spec.drawings;
    const auto n = static_cast<std::uint32_t>(d.size());
    p.count = n;
    p.range = spec.range;
    // This is 2^64 / range rounded up. For a range of 1 it wraps to 0, and fast_position then
    // still gives the right answer, 1.
    p.range_magic = ~std::uint64_t{0} / spec.range + 1;
    p.winning_only = spec.winning_only ? 1 : 0;
    std::copy(d.begin(), d.end(), p.targets);
    std::uint64_t sum = 0;
    for (std::uint32_t value : d) {
        p.target_mask |= std::uint64_t{1} << target_hash(value);
        sum += value;
    }
    p.target_mean = static_cast<double>(sum) / static_cast<double>(n);
    for (std::uint32_t value : d) {
        const double diff = static_cast<double>(value) - p.target_mean;
        p.target_ss = diff * diff + p.target_ss;
    }
    p.delta_scale = static_cast<double>(spec.range);
    SlidingWindowMae::plan(p);
    // With one drawing there are no steps, and delta_scale keeps the plain range instead of being
    // multiplied by n − 1 = 0.
    if (n == 1) return p;

    for (std::uint32_t i = 1; i < n; ++i) {
        p.target_directions = (p.target_directions << 1) | (d[i] > d[i - 1] ? 1u : 0u);
    }
    // Only sizes that fit are kept: 12 drawings use 5 and 10, with a weight_sum of 0.55.
    for (unsigned l = 0; l < kMaxWindows && n >= kWindowSizes[l]; ++l) {
        p.window_sizes[l] = kWindowSizes[l];
        p.window_weights[l] = kWindowWeights[l];
        p.weight_sum += kWindowWeights[l];
        p.window_count = l + 1;
    }
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        // Widening before the subtraction lets a falling step come out negative.
        p.target_deltas[i] = static_cast<std::int64_t>(d[i + 1]) - d[i];
        const double delta = static_cast<double>(p.target_deltas[i]);
        p.delta_ss = delta * delta + p.delta_ss;
    }
    p.delta_scale = static_cast<double>(spec.range) * static_cast<double>(n - 1);
    return p;
}

}  // namespace ombrix::compute
