#pragma once
// What decides whether a job may run and what it searches, shared by the job session and the
// headless scanner's job files: the account's refusal and the search built from the site's
// drawings. Pure functions.

#include <cstdint>
#include <string>
#include <vector>

#include "api/documents.h"
#include "compute/job_spec.h"
#include "jobs/records.h"

namespace ombrix::jobs {

// Candidates kept per ranked list in every job.
inline constexpr std::uint64_t kKeep = 1000;

// Empty when this account may run the request, else the sentence the page shows. The caller
// has already dealt with an account that must update.
std::string account_refusal(const api::User& user, const StartRequest& request);

// The search of the request's run of drawings (oldest first). Throws std::invalid_argument
// whose text is the sentence the page shows.
compute::JobSpec build_spec(const StartRequest& request, const api::Game& game,
                            const std::vector<api::Drawing>& drawings);

}  // namespace ombrix::jobs
