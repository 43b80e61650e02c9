/*
 * Describes compute devices for two readers: JSON for the page and plain text for people. The list
 * message is built from the same device object that can be used alone, with the kind added so that
 * GPUs and processors can be told apart.
 */
#include "protocol/device_messages.h"

#include <fmt/format.h>

#include <algorithm>

#include "protocol/json_text.h"

namespace ombrix::protocol {
namespace {

using nlohmann::json;

bool is_gpu(const compute::DeviceInfo& device) { return device.kind == compute::DeviceInfo::kGpu; }

}  // namespace

json device_object(const compute::DeviceInfo& device, bool with_kind) {
    // Starting from an explicit array makes a device without capabilities yield [] instead of
    // null.
    json capabilities = json::array();
    for (const auto& [label, value] : device.capabilities) {
        capabilities.push_back({{"label", label}, {"value", value}});
    }
    json object = {{"name", device.name},
                   {"total_cores", device.total_cores},
                   {"compatible", device.compatible},
                   {"status", device.status},
                   {"capabilities", std::move(capabilities)}};
    if (with_kind) object["kind"] = is_gpu(device) ? "gpu" : "cpu";
    // These fields are left out for a processor, so a reader must not expect them in every object.
    if (is_gpu(device)) {
        object["index"] = device.index;
        object["multiprocessor_count"] = device.multiprocessor_count;
        object["capability_major"] = device.capability_major;
        object["capability_minor"] = device.capability_minor;
    }
    // A processor whose memory could not be read shows no figure rather than 0 bytes.
    if (is_gpu(device) || device.total_memory != 0) object["total_memory"] = device.total_memory;
    return object;
}

std::string devices_message(std::string_view backend,
                            const std::vector<compute::DeviceInfo>& devices,
                            std::string_view gpu_problem) {
    json list = json::array();
    for (const auto& device : devices) list.push_back(device_object(device, true));
    // Only a compatible GPU counts. An empty list, or one with just a processor marked compatible,
    // therefore reports the fallback as true.
    const bool compatible_gpu = std::any_of(
        devices.begin(), devices.end(), [](const auto& d) { return is_gpu(d) && d.compatible; });
    json message = {{"type", "devices"},
                    {"backend", backend},
                    {"cpu_fallback", !compatible_gpu},
                    {"devices", std::move(list)}};
    // The key is absent when there is no problem to report, instead of holding an empty string.
    if (!gpu_problem.empty()) message["gpu_problem"] = gpu_problem;
    return compact(message);
}

// Gives one heading line and an indented line for each capability, with no newline at the end, so
// the caller adds its own separator.
std::string describe_device(const compute::DeviceInfo& device) {
    std::string text = fmt::format("Device {}: {}", device.index, device.name);
    for (const auto& [label, value] : device.capabilities) {
        text += fmt::format("\n  {}: {}", label, value);
    }
    return text;
}

}  // namespace ombrix::protocol
