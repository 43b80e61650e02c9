#pragma once
// The full evaluation of one seed and offset into a Result with the method's named values.
// Pure; safe from any thread.

#include <cstdint>
#include <vector>

#include "compute/result.h"
#include "compute/scan_params.h"

namespace ombrix::compute {

// `params` must be make_scan_params of a spec with this method.
Result evaluate_pair(Method method, const ScanParams& params, std::uint32_t seed,
                     std::uint32_t offset);

// The same for a window given as its n values; seed and offset are left 0.
Result evaluate_values(Method method, const ScanParams& params,
                       const std::vector<std::uint32_t>& values);

}  // namespace ombrix::compute
