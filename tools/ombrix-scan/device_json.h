#pragma once
// A device back from the object a part names it by, so the submission is packed by the app's
// own code and names it exactly as the part did.

#include <filesystem>
#include <nlohmann/json.hpp>

#include "compute/device_info.h"

namespace ombrix::scan_tool {

// Throws FileError naming `file` when the object is not a submission's device object.
compute::DeviceInfo device_from_object(const nlohmann::json& object, const std::filesystem::path& file);

}  // namespace ombrix::scan_tool
