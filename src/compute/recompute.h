#pragma once
// Scores the kept candidates of a search again in full, in parallel, and orders each list.

#include <cstdint>
#include <functional>
#include <vector>

#include "compute/job_spec.h"
#include "compute/result.h"
#include "compute/search.h"

namespace ombrix::compute {

struct Recomputed {
    std::vector<std::vector<Result>> lists;  // per list of the search result, in final order
    bool complete = false;                   // false: cancelled, and lists is empty
};

// Answers false to cancel. Called on the thread that called recompute.
using RecomputeProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Does not validate the spec.
Result evaluate_pair(const JobSpec& spec, std::uint32_t seed, std::uint32_t offset);

// threads 0: one per hardware thread. Throws std::invalid_argument for an invalid spec.
Recomputed recompute(const JobSpec& spec, const SearchResult& result, unsigned threads,
                     const RecomputeProgress& progress);

}  // namespace ombrix::compute
