#pragma once
// The page messages about the job and its results. Pure functions returning compact JSON texts.

#include <string>

#include "jobs/records.h"

namespace ombrix::app {

std::string job_message(const jobs::JobStatus& status);

// Null: no results ({"type":"results","present":false}).
std::string results_message(const jobs::JobResults* results);

}  // namespace ombrix::app
