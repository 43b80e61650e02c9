#pragma once

// A job's request as JSON, in the members of the page's start message: kept files and the
// page's job messages write it alike.

#include <nlohmann/json.hpp>

#include "jobs/records.h"

namespace ombrix::jobs {

nlohmann::json request_json(const StartRequest& request);

}  // namespace ombrix::jobs
