#pragma once
// The devices as the page, the log and the submission show them. Pure functions.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "compute/device_info.h"

namespace ombrix::protocol {

// The page's device object; the submission embeds it without "kind".
nlohmann::json device_object(const compute::DeviceInfo& device, bool with_kind);

// `gpu_problem`, when not empty, is why no GPU can be used (a driver too old, say).
std::string devices_message(std::string_view backend,
                            const std::vector<compute::DeviceInfo>& devices,
                            std::string_view gpu_problem = {});

// The start-up log text: "Device {}: {}", then one "\n  {}: {}" line per capability.
std::string describe_device(const compute::DeviceInfo& device);

}  // namespace ombrix::protocol
