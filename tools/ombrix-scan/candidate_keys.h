#pragma once
// A part's candidates checked against their own seed and offset: each window scanned again
// alone, with no bound, as the search scans it, so that a key the part claims can be told from
// the key the search found there without searching again.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "compute/job_spec.h"
#include "compute/scan.h"
#include "compute/top_list.h"

namespace ombrix::scan_tool {

// The keys of the window at `offset` of `seed`, one per ranked list; +∞ where the window
// yields none (a window without a hit in a winning-only job, or a list it has no key for).
std::array<double, compute::kMaxLists> pair_keys(const compute::JobSpec& spec, std::uint32_t seed,
                                                  std::uint32_t offset);

struct WrongKey {
    unsigned list = 0;
    compute::Candidate candidate;
    double scored = 0.0;  // the key its seed and offset have
};

// The first candidate whose key is not its window's; empty when every key is. Exact but for
// the Sliding Window MAE's third list, whose arctangent a GPU may round apart in the last bit.
std::optional<WrongKey> first_wrong_key(const compute::JobSpec& spec,
                                        const std::vector<std::vector<compute::Candidate>>& lists);

}  // namespace ombrix::scan_tool
