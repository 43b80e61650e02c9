#pragma once

// A job's request as JSON, in the members of the page's start message: kept files and the
// page's job messages write it alike, and kept files read it back.

#include <nlohmann/json.hpp>

#include "jobs/records.h"

namespace ombrix::jobs {

nlohmann::json request_json(const StartRequest& request);
// Throws nlohmann::json::exception or std::invalid_argument for anything request_json did not
// write.
StartRequest request_from_json(const nlohmann::json& object);

}  // namespace ombrix::jobs
