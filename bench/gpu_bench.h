#pragma once
// The GPU bench behind `ombrix-scan bench --gpu`: on every GPU the CUDA backend found, the
// ceiling kernel's rate, then each method's standard job with its rate on that GPU and its
// share of the ceiling, so that anyone with a GPU can see what it does.

#include <cstdio>
#include <functional>
#include <vector>

#include "compute/backend.h"
#include "compute/device_info.h"

namespace ombrix::bench {

// Pairs per second of the ceiling kernel on a device over about `seconds` (gpu_ceiling_rate on
// real GPUs).
using CeilingRate = std::function<double(int device, double seconds)>;

// Prints, for each device that passed its seed test, "gpu <index> ceiling <pairs/s> <name>",
// then a line per method: "gpu <index> <method id> <pairs/s> <share of the ceiling>", a method's
// rate on a GPU being the pairs it scanned there over its kernels' time there. Each method runs
// on all the GPUs at once for about `seconds` (longer if a GPU has not finished a launch by
// then), and `stop` ends the bench early (answering true).
// Answers false when no device passed.
bool run_gpu_bench(compute::Backend& cuda, const std::vector<compute::DeviceInfo>& devices,
                   const CeilingRate& ceiling, double seconds, const std::function<bool()>& stop,
                   std::FILE* out);

}  // namespace ombrix::bench
