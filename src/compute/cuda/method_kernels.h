#pragma once
// One method's scan kernels, every form of them (see scan_forms.h), behind two calls; each
// method's are built in a file of their own (kernels_*.cu), so that the build compiles them side
// by side and a change to one method's filter recompiles that method alone.

#include <cstdint>

#include "compute/cuda/runtime.h"
#include "compute/scan_params.h"

struct LaunchParams;
struct SeedState;
struct ParkedLane;
struct DeviceCandidate;

namespace ombrix::compute::gpu {

template <class M>
struct MethodKernels {
    // The geometry of the kernel of the job's form on the current device.
    static CudaStatus geometry(const ScanParams& params, ScanGeometry& out);
    // Queues that kernel on `blocks` blocks; the launch error the runtime reports right after.
    static CudaStatus launch(std::uint32_t blocks, const ScanParams& params,
                             const LaunchParams& launch, SeedState* states, ParkedLane* parked,
                             DeviceCandidate* candidates, std::uint32_t* counter);
};

}  // namespace ombrix::compute::gpu
