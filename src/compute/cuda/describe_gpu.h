#pragma once
// A GPU's description, from the properties its driver reports. Pure functions.

#include <string>

#include "compute/cuda/runtime.h"
#include "compute/device_info.h"

namespace ombrix::compute {

// Every figure and labelled property; `compatible` and `status` are left for the seed test.
DeviceInfo describe(int device, const GpuProperties& properties);

// CUDA cores per multiprocessor for a compute capability.
int cores_per_multiprocessor(int major, int minor);

// "yes" for any non-zero value.
std::string yes_no(int value);

// 1024, 1024 and 64 give "1024 x 1024 x 64".
std::string dims(const int (&values)[3]);

}  // namespace ombrix::compute
