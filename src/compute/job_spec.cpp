/*
 * Decides whether a job may start and how many pairs it covers. validate throws at the first
 * broken rule and asks unscorable_reason last, turning a non-empty answer into the exception's
 * text. pairs_total relies on the seed order that validate enforces.
 */
#include "compute/job_spec.h"

#include <algorithm>
#include <stdexcept>

namespace ombrix::compute {

std::string unscorable_reason(Method method, const std::vector<std::uint32_t>& drawings) {
    const MethodInfo& info = method_info(method);
    if (drawings.size() < info.min_drawings) {
        return std::string(info.name) + " needs at least " + std::to_string(info.min_drawings) +
               " drawings.";
    }
    // Equal drawings have only zero steps, which leave delta_pattern's cosine without a direction
    // to compare.
    const bool needs_variety =
        info.method == Method::window_correlation || info.method == Method::delta_pattern;
    const bool all_same = std::all_of(drawings.begin(), drawings.end(),
                                      [&](std::uint32_t d) { return d == drawings.front(); });
    if (needs_variety && all_same) {
        return std::string(info.name) + " needs drawings that are not all the same position.";
    }
    return {};
}

void validate(const JobSpec& spec) {
    if (spec.drawings.empty() || spec.drawings.size() > kMaxSetSize) {
        throw std::invalid_argument("a job needs 1 to 64 drawings");
    }
    if (spec.range == 0) throw std::invalid_argument("the generator's range must be at least 1");
    if (spec.seed_start > spec.seed_end) {
        throw std::invalid_argument("the first seed is above the last");
    }
    if (spec.max_offset > kMaxOffsetLimit) {
        throw std::invalid_argument("the offset is above 100,000,000");
    }
    if (spec.keep == 0) throw std::invalid_argument("a job must keep at least one result");
    if (std::string reason = unscorable_reason(spec.method, spec.drawings); !reason.empty()) {
        throw std::invalid_argument(reason);
    }
}

std::uint64_t pairs_total(const JobSpec& spec) {
    // Widened before subtracting: seeds 0 to 4294967295 count 4294967296, which would wrap to 0 in
    // 32 bits. Even times 100,000,001 offsets, that fits in 64 bits.
    const std::uint64_t seeds = std::uint64_t{spec.seed_end} - spec.seed_start + 1;
    return (std::uint64_t{spec.max_offset} + 1) * seeds;
}

}  // namespace ombrix::compute
