#pragma once
// The start-up choice between the GPUs and the processor: which devices were found and passed
// their seed tests, and which backend runs the jobs. Owns the backends and the GPU monitor;
// members are destroyed monitor first, CUDA backend last.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compute/backend.h"
#include "compute/cuda/cuda_backend.h"
#include "compute/cuda/gpu_monitor.h"
#include "compute/device_info.h"

namespace ombrix::cli {

struct BackendChoice {
    std::unique_ptr<compute::Backend> cuda;
    std::vector<compute::DeviceInfo> all_devices;
    std::vector<compute::DeviceInfo> usable_devices;
    std::string backend_name;
    std::string gpu_problem;  // why no GPU can be used, when the user can mend it; else empty
    std::unique_ptr<compute::Backend> cpu;         // processor mode only
    std::unique_ptr<compute::GpuMonitor> monitor;  // GPU mode only

    // The backend jobs run on; null when no device passed its seed test.
    compute::Backend* backend() const;
};

struct BackendMakers {
    std::function<std::unique_ptr<compute::Backend>()> cuda = [] {
        return compute::make_cuda_backend();
    };
    std::function<std::unique_ptr<compute::Backend>()> cpu = [] {
        return compute::make_cpu_backend();
    };
    std::function<std::unique_ptr<compute::GpuMonitor>()> monitor = [] {
        return compute::make_nvml_monitor();
    };
};

// OMBRIX_FORCE_CPU counts when it is set, not empty and not exactly "0".
bool force_cpu(const char* value);

// Creates the CUDA backend, tests the GPUs unless `force_cpu_value` forces the processor, and
// falls back to the processor when none passed; logs each step.
BackendChoice choose_backend(const char* force_cpu_value, const BackendMakers& makers = {});

}  // namespace ombrix::cli
