#pragma once
// Picks the results worth reporting and packs them into the body of the site's
// POST /completed request. Pure functions.

#include <cstdint>
#include <string>
#include <vector>

#include "compute/device_info.h"
#include "compute/method.h"
#include "compute/recompute.h"
#include "compute/result.h"
#include "jobs/records.h"

namespace ombrix::jobs {

// Pointers into `recomputed`, in the order to send: at most 1,000 (999 for Sliding Window MAE).
std::vector<const compute::Result*> select_results(compute::Method method,
                                                   const compute::Recomputed& recomputed);

struct Payload {
    std::string body;
    std::uint64_t count = 0;  // results in the body
};

// Throws std::runtime_error with the reason nothing can be sent.
Payload build_payload(const StartRequest& request, std::uint64_t processing_ms,
                      const std::vector<compute::DeviceInfo>& devices,
                      const std::vector<const compute::Result*>& results);

}  // namespace ombrix::jobs
