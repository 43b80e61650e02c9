/*
 * Turns a start request into a search the compute code accepts, or into a sentence saying why it
 * cannot run. The account check answers with text, while building the search throws, so a caller
 * handles the two refusals differently. The drawings are addressed by pointers into the caller's
 * vector.
 */
#include "jobs/job_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "protocol/rules.h"

namespace ombrix::jobs {
namespace {

// The pointer aims into the caller's vector: build_spec compares and steps such pointers, so the
// list must not be copied or changed between.
const api::Drawing* find_date(const std::vector<api::Drawing>& drawings, const std::string& date) {
    const auto found = std::find_if(drawings.begin(), drawings.end(),
                                    [&](const auto& drawing) { return drawing.draw_date == date; });
    return found == drawings.end() ? nullptr : &*found;
}

}  // namespace

std::string account_refusal(const api::User& user, const StartRequest& request) {
    if (!user.active()) return "The token or the account is not active.";
    return protocol::refuse_reason(user.tier, request.scope, request.method);
}

compute::JobSpec build_spec(const StartRequest& request, const api::Game& game,
                            const std::vector<api::Drawing>& drawings) {
    const api::Drawing* first = find_date(drawings, request.start_date);
    const api::Drawing* last = find_date(drawings, request.end_date);
    if (!first) throw std::invalid_argument("The start date is not a drawing of this game.");
    if (!last) throw std::invalid_argument("The end date is not a drawing of this game.");
    // Comparing pointers compares places in the list, oldest first. Equal dates pass and give a
    // run of one drawing.
    if (last < first) throw std::invalid_argument("The end date is before the start date.");

    compute::JobSpec spec;
    spec.method = request.method;
    spec.seed_start = request.seed_start;
    spec.seed_end = request.seed_end;
    spec.max_offset = request.max_offset;
    spec.winning_only = request.winning_only;
    spec.range = game.odds;
    spec.keep = kKeep;
    // Both ends belong to the run: dates at places 2 and 5 give four positions.
    for (const api::Drawing* drawing = first; drawing <= last; ++drawing) {
        spec.drawings.push_back(drawing->position);
    }
    if (spec.drawings.size() > compute::kMaxSetSize) {
        throw std::invalid_argument(
            fmt::format("The run has {} drawings; a job can compare at most {}.",
                        spec.drawings.size(), compute::kMaxSetSize));
    }
    compute::validate(spec);
    return spec;
}

}  // namespace ombrix::jobs
