#pragma once
// The page messages about the job and its results. Pure functions returning compact JSON texts.

#include <cstdint>
#include <string>
#include <vector>

#include "jobs/records.h"

namespace ombrix::app {

std::string job_message(const jobs::JobStatus& status);

// Null: no results ({"type":"results","present":false}).
std::string results_message(const jobs::JobResults* results);

// The seed's generated positions from `offset` on, one per value of `values`.
std::string values_message(std::uint32_t seed, std::uint32_t offset, std::uint32_t range,
                           const std::vector<std::uint32_t>& values);

}  // namespace ombrix::app
