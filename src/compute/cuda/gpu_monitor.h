#pragma once
// Reads each GPU's utilization and temperature as its driver reports them. A monitor is safe to sample from any
// thread; owned through the unique pointer its factory returns.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compute/device_info.h"

namespace ombrix::compute {

class GpuMonitor {
  public:
    GpuMonitor() = default;
    GpuMonitor(const GpuMonitor&) = delete;
    GpuMonitor& operator=(const GpuMonitor&) = delete;
    virtual ~GpuMonitor() = default;

    // One entry per device, in order: its utilization in percent, or empty when unknown.
    virtual std::vector<std::optional<int>> sample(const std::vector<DeviceInfo>& devices) = 0;

    // One entry per device, in order: its temperature in degrees Celsius, or empty when unknown.
    virtual std::vector<std::optional<int>> temperatures(const std::vector<DeviceInfo>& devices) {
        return std::vector<std::optional<int>>(devices.size());
    }
};

// The driver queries a monitor needs; any may be empty.
struct NvmlCalls {
    std::function<void*(const std::string& pci_bus_id)> handle_for;  // null: no such device
    std::function<std::optional<int>(void* handle)> utilization;
    std::function<std::optional<int>(void* handle)> temperature;
};

// Asks `calls` for each bus id's handle once, unknown ones included.
std::unique_ptr<GpuMonitor> make_gpu_monitor(NvmlCalls calls);

// Backed by the NVIDIA management library when it loads and starts, otherwise a monitor of
// empty samples. Never fails. Tests name a library that is not there.
std::unique_ptr<GpuMonitor> make_nvml_monitor(const char* library = "libnvidia-ml.so.1");

}  // namespace ombrix::compute
