#pragma once
// The scan kernel of every form and the definitions of MethodKernels, for the files that build
// one method's kernels each (kernels_*.cu) with an explicit instantiation of MethodKernels<M>.

#include <cuda_runtime.h>

#include "compute/cuda/launch.h"
#include "compute/cuda/method_kernels.h"
#include "compute/cuda/scan_forms.h"
#include "compute/cuda/warp_scan.h"

namespace ombrix::compute::gpu {

// The warp of warp_scan.h on the GPU: each thread runs the scan for its own lane, and the
// collectives act on the lanes still in the warp.
template <class Lane>
class DeviceWarp {
  public:
    __device__ DeviceWarp(Lane& lane, WarpShared<Lane>& shared) : lane_(lane), shared_(shared) {}

    template <class F>
    __device__ void each(F f) {
        f(lane_);
    }

    template <class F>
    __device__ std::uint32_t ballot(F f) {
        return __ballot_sync(members_, f(lane_));
    }

    template <class F>
    __device__ bool keep(F f) {
        const bool stays = f(lane_);
        members_ = __ballot_sync(members_, stays);
        return stays;
    }

    __device__ void sync() { __syncwarp(members_); }
    __device__ std::uint32_t members() const { return members_; }
    __device__ WarpShared<Lane>& shared() { return shared_; }

  private:
    Lane& lane_;
    WarpShared<Lane>& shared_;
    std::uint32_t members_ = 0xFFFF'FFFFu;
};

}  // namespace ombrix::compute::gpu

// One kernel per method and form of the scan (see scan_forms.h).
template <class Lane>
__global__ void __launch_bounds__(Lane::kBlockSize, Lane::kMinBlocks)
    ombrix_scan_kernel(ombrix::compute::ScanParams params, LaunchParams launch,
                       typename Lane::Job job, SeedState* states, ParkedLane* parked,
                       DeviceCandidate* candidates, std::uint32_t* counter) {
    using namespace ombrix::compute::gpu;
    constexpr unsigned kWarps = Lane::kBlockSize / kWarpSize;
    __shared__ WarpShared<Lane> shared[kWarps];
    __shared__ std::uint32_t rings[Lane::kRingSlots * Lane::kBlockSize + 1];
    Lane lane(blockIdx.x * blockDim.x + threadIdx.x, threadIdx.x % kWarpSize,
              rings + threadIdx.x, Lane::kBlockSize);
    DeviceWarp<Lane> warp(lane, shared[threadIdx.x / kWarpSize]);
    scan_warp<Lane>(params, job, launch, warp, states, parked, candidates, counter);
}

namespace ombrix::compute::gpu {

template <class M>
CudaStatus MethodKernels<M>::geometry(const ScanParams& params, ScanGeometry& out) {
    return with_method_lane<M>(params, [&](auto lane) {
        using Lane = typename decltype(lane)::type;
        int blocks = 0;
        const cudaError_t error = cudaOccupancyMaxActiveBlocksPerMultiprocessor(
            &blocks, ombrix_scan_kernel<Lane>, Lane::kBlockSize, 0);
        out.block_size = Lane::kBlockSize;
        out.resident_blocks = static_cast<std::uint32_t>(blocks);
        return static_cast<CudaStatus>(error);
    });
}

template <class M>
CudaStatus MethodKernels<M>::launch(std::uint32_t blocks, const ScanParams& params,
                                    const LaunchParams& launch, SeedState* states,
                                    ParkedLane* parked, DeviceCandidate* candidates,
                                    std::uint32_t* counter) {
    with_method_lane<M>(params, [&](auto lane) {
        using Lane = typename decltype(lane)::type;
        ombrix_scan_kernel<Lane><<<blocks, Lane::kBlockSize>>>(
            params, launch, Lane::Job::make(params), states, parked, candidates, counter);
    });
    return static_cast<CudaStatus>(cudaGetLastError());
}

}  // namespace ombrix::compute::gpu
