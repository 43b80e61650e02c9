#pragma once
// The description of one device that can run a search, made once at start. A plain value.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ombrix::compute {

struct DeviceInfo {
    static constexpr int kGpu = 0;
    static constexpr int kCpu = 1;

    DeviceInfo() = default;
    explicit DeviceInfo(int device_index) : index(device_index) {}

    int kind = kGpu;
    int index = 0;
    std::string name;
    std::uint64_t total_memory = 0;
    int multiprocessor_count = 0;
    int capability_major = 0;
    int capability_minor = 0;
    int total_cores = 0;
    std::string pci_bus_id;
    std::vector<std::pair<std::string, std::string>> capabilities;  // (label, value)
    bool compatible = false;
    std::string status;
};

}  // namespace ombrix::compute
