#include "candidate_keys.h"

#include <algorithm>
#include <cmath>

#include "compute/generate.h"
#include "compute/scan_params.h"
#include "compute/scorers.h"

namespace ombrix::scan_tool {
namespace {

// Far above the few ulps a sum of last-bit differences in each drawing's term can make.
constexpr double kArctangentTolerance = 1e-12;

std::array<double, compute::kMaxLists> window_keys(const compute::ScanParams& params, compute::Method method,
                                                   std::uint32_t seed, std::uint32_t offset) {
    return compute::with_scorer(method, [&](auto scorer) {
        using M = decltype(scorer);
        compute::Xorwow rng = compute::skip_ahead(compute::Xorwow::seeded(seed), offset);
        compute::SeedBest best = compute::SeedBest::fresh();
        const double open[compute::kMaxLists] = {compute::kInfinity, compute::kInfinity, compute::kInfinity};
        compute::scan_seed<M>(params, rng, offset, 1, open, best, nullptr);
        return std::array<double, compute::kMaxLists>{best.best[0], best.best[1], best.best[2]};
    });
}

bool same_key(compute::Method method, unsigned list, double found, double scored) {
    if (found == scored) return true;
    if (method != compute::Method::sliding_window_mae || list != 2) return false;
    return std::isfinite(scored) &&
           std::abs(found - scored) <= kArctangentTolerance * std::max(1.0, std::abs(scored));
}

}  // namespace

std::array<double, compute::kMaxLists> pair_keys(const compute::JobSpec& spec, std::uint32_t seed,
                                                  std::uint32_t offset) {
    return window_keys(compute::make_scan_params(spec), spec.method, seed, offset);
}

std::optional<WrongKey> first_wrong_key(const compute::JobSpec& spec,
                                        const std::vector<std::vector<compute::Candidate>>& lists) {
    const compute::ScanParams params = compute::make_scan_params(spec);
    for (unsigned list = 0; list < lists.size() && list < compute::kMaxLists; ++list) {
        for (const compute::Candidate& candidate : lists[list]) {
            const double scored = window_keys(params, spec.method, candidate.seed, candidate.offset)[list];
            if (!same_key(spec.method, list, candidate.key, scored)) return WrongKey{list, candidate, scored};
        }
    }
    return std::nullopt;
}

}  // namespace ombrix::scan_tool
