#pragma once
// Small random jobs for every method and their answers worked out by the reference scorer:
// each seed's best offset per list, and the ranked lists a whole search must end with.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "compute/generate.h"
#include "compute/job_spec.h"
#include "compute/method.h"
#include "compute/top_list.h"
#include "reference_scorer.h"

namespace ombrix::compute::testing {

// A uniform-enough number below `below`, for picking job shapes.
inline std::uint32_t pick(std::mt19937& random, std::uint32_t below) {
    return static_cast<std::uint32_t>(random() % below);
}

struct ReferenceBest {
    std::optional<double> key;
    std::uint32_t offset = 0;
};

// A job whose drawings are partly copied from some seed's stream, so exact hits happen.
inline JobSpec random_job(std::mt19937& random, Method method) {
    const std::uint32_t ranges[] = {1, 2, 3, 10, 49, 1000, 13'983'816};
    JobSpec spec;
    spec.method = method;
    for (;;) {
        spec.range = ranges[pick(random, std::size(ranges))];
        const unsigned shape = pick(random, 4);
        const std::uint32_t least = std::max(2u, method_info(method).min_drawings);
        std::uint32_t n = shape == 0 ? method_info(method).min_drawings
                                     : (shape == 1 ? 64 : least + pick(random, 35));
        spec.drawings.clear();
        std::vector<std::uint32_t> source;
        generate_values(pick(random, 8), pick(random, 20), spec.range, n, source);
        for (std::uint32_t j = 0; j < n; ++j) {
            spec.drawings.push_back(pick(random, 3) != 0 ? source[j]
                                                         : 1 + pick(random, spec.range));
        }
        if (unscorable_reason(method, spec.drawings).empty()) break;
    }
    spec.seed_start = pick(random, 6);
    spec.seed_end = spec.seed_start + pick(random, 7);
    spec.max_offset = pick(random, spec.drawings.size() > 40 ? 40 : 150);
    spec.winning_only = pick(random, 4) == 0;
    spec.keep = 1 + pick(random, 4);
    return spec;
}

// Every offset of one seed scored afresh; a key counts only below its list's threshold.
inline std::vector<ReferenceBest> reference_bests(const JobSpec& spec, std::uint32_t seed,
                                                  const std::vector<double>& thresholds) {
    const auto n = static_cast<std::uint32_t>(spec.drawings.size());
    std::vector<ReferenceBest> best(method_info(spec.method).list_count);
    for (std::uint32_t offset = 0; offset <= spec.max_offset; ++offset) {
        std::vector<std::uint32_t> g;
        generate_values(seed, offset, spec.range, n, g);
        if (spec.winning_only && !reference::has_hit(spec, g)) continue;
        const reference::Keys keys = reference::keys(spec, g);
        for (std::size_t k = 0; k < best.size(); ++k) {
            if (!keys[k] || !(*keys[k] < thresholds[k])) continue;
            if (!best[k].key || *keys[k] < *best[k].key) best[k] = {keys[k], offset};
        }
    }
    return best;
}

// The lists a search must return: every seed's best, ranked, the first `keep` of each.
inline std::vector<std::vector<Candidate>> reference_lists(const JobSpec& spec) {
    const unsigned lists = method_info(spec.method).list_count;
    const std::vector<double> open(lists, __builtin_huge_val());
    std::vector<std::vector<Candidate>> out(lists);
    for (std::uint64_t seed = spec.seed_start; seed <= spec.seed_end; ++seed) {
        const auto best = reference_bests(spec, static_cast<std::uint32_t>(seed), open);
        for (unsigned k = 0; k < lists; ++k) {
            if (best[k].key)
                out[k].push_back({static_cast<std::uint32_t>(seed), best[k].offset, *best[k].key});
        }
    }
    for (auto& list : out) {
        std::sort(list.begin(), list.end(), TopList::Order{});
        if (list.size() > spec.keep) list.resize(spec.keep);
    }
    return out;
}

}  // namespace ombrix::compute::testing
