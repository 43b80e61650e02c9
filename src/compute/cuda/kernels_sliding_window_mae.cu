// The SlidingWindowMae scan kernels (see scan_kernels.cuh).

#include "compute/cuda/scan_kernels.cuh"

template struct ombrix::compute::gpu::MethodKernels<ombrix::compute::SlidingWindowMae>;
