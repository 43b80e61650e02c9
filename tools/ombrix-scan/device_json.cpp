/*
 * Rebuilds a DeviceInfo from the JSON object that describes a device in a part. Members are read
 * by name through a reader that knows the file, and the presence of "index" alone decides whether
 * the device is a GPU, which must then have the other GPU members too.
 */
#include "device_json.h"

#include "json_reading.h"

namespace ombrix::scan_tool {

using nlohmann::json;

compute::DeviceInfo device_from_object(const json& object, const std::filesystem::path& file) {
    const JsonReader reader(file, "part");
    // Reads 64 bits first, so that 3000000000 is seen as too large and refused instead of being
    // narrowed to a wrong int.
    const auto int_member = [&](const char* name) {
        const std::int64_t value = reader.int64(object, name);
        if (value < INT32_MIN || value > INT32_MAX) reader.fail(std::string("has a device's \"") + name + "\" out of range");
        return static_cast<int>(value);
    };
    compute::DeviceInfo device;
    device.name = reader.string(object, "name");
    device.total_cores = int_member("total_cores");
    device.compatible = reader.boolean(object, "compatible");
    device.status = reader.string(object, "status");
    for (const json& capability : reader.array(object, "capabilities")) {
        // Checked first because the label and value are looked up by name, which needs an object.
        if (!capability.is_object()) reader.fail("has a device capability that is not an object");
        device.capabilities.emplace_back(reader.string(capability, "label"),
                                         reader.string(capability, "value"));
    }
    // Only a GPU has an index; a processor's memory is named only when it is known.
    const bool gpu = object.contains("index");
    device.kind = gpu ? compute::DeviceInfo::kGpu : compute::DeviceInfo::kCpu;
    if (gpu) {
        device.index = int_member("index");
        device.multiprocessor_count = int_member("multiprocessor_count");
        device.capability_major = int_member("capability_major");
        device.capability_minor = int_member("capability_minor");
    }
    // A GPU without the member is left to the reader to refuse; a processor without it keeps
    // DeviceInfo's default.
    if (gpu || object.contains("total_memory")) device.total_memory = reader.uint64(object, "total_memory");
    return device;
}

}  // namespace ombrix::scan_tool
