#pragma once
// The JSON that `ombrix-scan scan` prints, compact: re-scored lists in list order, fields in
// the method's order, doubles in their shortest round-trip form, non-finite numbers as null.

#include <string>

#include "compute/recompute.h"

namespace ombrix::scan_tool {

std::string results_json(const compute::Recomputed& results);

}  // namespace ombrix::scan_tool
