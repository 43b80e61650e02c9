#pragma once
// A GPU's description, from the properties its driver reports, and what to say of a driver
// too old for this build. Pure functions but for the one reading the driver's version file.

#include <filesystem>
#include <string>

#include "compute/cuda/runtime.h"
#include "compute/device_info.h"

namespace ombrix::compute {

// Every figure and labelled property; `compatible` and `status` are left for the seed test.
DeviceInfo describe(int device, const GpuProperties& properties);

// CUDA cores per multiprocessor for a compute capability.
int cores_per_multiprocessor(int major, int minor);

// "The NVIDIA driver 535.183.01 is older than this build needs (R580 or later): update the
// driver", for a runtime of `runtime_version` (13000 for CUDA 13.0) on a driver that supports
// CUDA up to `driver_cuda_version` (0: unknown) and whose release may be unknown (empty).
std::string driver_too_old_text(int runtime_version, int driver_cuda_version,
                                const std::string& driver_release);

// The release of the loaded NVIDIA kernel module ("535.183.01") as its version file gives it,
// or empty without one.
std::string loaded_driver_release(
    const std::filesystem::path& version_file = "/proc/driver/nvidia/version");

// "yes" for any non-zero value.
std::string yes_no(int value);

// 1024, 1024 and 64 give "1024 x 1024 x 64".
std::string dims(const int (&values)[3]);

}  // namespace ombrix::compute
