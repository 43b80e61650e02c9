// The kernels and the CUDA runtime behind the backend's runtime interface. Built by nvcc with
// contraction off, so the kernels score bit for bit as the processor does, and as C++17, so it
// includes nothing of the backend's host side.

#include <cuda_runtime.h>

#include <memory>

#include "compute/cuda/describe_gpu.h"
#include "compute/cuda/launch.h"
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

__global__ void ombrix_seed_test(std::uint32_t* out) {
    if (threadIdx.x == 0) out[blockIdx.x] = ombrix::compute::seed_test_value(blockIdx.x);
}

namespace ombrix::compute {
namespace {

static_assert(cudaErrorNoDevice == kCudaNoDevice);
static_assert(cudaErrorInsufficientDriver == kCudaInsufficientDriver);
static_assert(cudaSuccess == kCudaSuccess);

CudaStatus status_of(cudaError_t error) { return static_cast<CudaStatus>(error); }

GpuProperties read_properties(const cudaDeviceProp& p) {
    GpuProperties out;
    out.name = p.name;
    out.total_global_memory = p.totalGlobalMem;
    out.multiprocessor_count = p.multiProcessorCount;
    out.major = p.major;
    out.minor = p.minor;
    out.max_threads_per_block = p.maxThreadsPerBlock;
    out.max_threads_per_multiprocessor = p.maxThreadsPerMultiProcessor;
    for (int i = 0; i < 3; ++i) {
        out.max_block_dimensions[i] = p.maxThreadsDim[i];
        out.max_grid_size[i] = p.maxGridSize[i];
    }
    out.warp_size = p.warpSize;
    out.registers_per_block = p.regsPerBlock;
    out.shared_memory_per_block = p.sharedMemPerBlock;
    out.total_constant_memory = p.totalConstMem;
    out.l2_cache_size = p.l2CacheSize;
    out.memory_bus_width = p.memoryBusWidth;
    out.ecc_enabled = p.ECCEnabled;
    out.integrated = p.integrated;
    out.concurrent_kernels = p.concurrentKernels;
    out.unified_addressing = p.unifiedAddressing;
    out.managed_memory = p.managedMemory;
    out.multi_gpu_board = p.isMultiGpuBoard;
    out.pci_domain = p.pciDomainID;
    out.pci_bus = p.pciBusID;
    out.pci_device = p.pciDeviceID;
    return out;
}

class RealRuntime final : public CudaRuntime {
  public:
    int version() const override { return CUDART_VERSION; }

    int driver_version() const override {
        int version = 0;
        return cudaDriverGetVersion(&version) == cudaSuccess ? version : 0;
    }

    std::string driver_release() const override { return loaded_driver_release(); }

    CudaStatus device_count(int& count) override { return status_of(cudaGetDeviceCount(&count)); }

    CudaStatus properties(int device, GpuProperties& out) override {
        cudaDeviceProp properties{};
        const cudaError_t error = cudaGetDeviceProperties(&properties, device);
        if (error == cudaSuccess) out = read_properties(properties);
        return status_of(error);
    }

    CudaStatus set_device(int device) override { return status_of(cudaSetDevice(device)); }

    CudaStatus allocate(void** pointer, std::size_t bytes) override {
        return status_of(cudaMalloc(pointer, bytes));
    }

    void release(void* pointer) override { cudaFree(pointer); }

    CudaStatus fill_zero(void* pointer, std::size_t bytes) override {
        return status_of(cudaMemset(pointer, 0, bytes));
    }

    CudaStatus copy_to_host(void* host, const void* device, std::size_t bytes) override {
        return status_of(cudaMemcpy(host, device, bytes, cudaMemcpyDeviceToHost));
    }

    CudaStatus copy_to_device(void* device, const void* host, std::size_t bytes) override {
        return status_of(cudaMemcpy(device, host, bytes, cudaMemcpyHostToDevice));
    }

    CudaStatus scan_geometry(Method method, const ScanParams& params,
                             ScanGeometry& out) override {
        return gpu::with_scan_lane(method, params, [&](auto lane) {
            using Lane = typename decltype(lane)::type;
            int blocks = 0;
            const cudaError_t error = cudaOccupancyMaxActiveBlocksPerMultiprocessor(
                &blocks, ombrix_scan_kernel<Lane>, Lane::kBlockSize, 0);
            out.block_size = Lane::kBlockSize;
            out.resident_blocks = static_cast<std::uint32_t>(blocks);
            return status_of(error);
        });
    }

    CudaStatus launch_scan(Method method, std::uint32_t blocks, const ScanParams& params,
                           const LaunchParams& launch, SeedState* states, ParkedLane* parked,
                           DeviceCandidate* candidates, std::uint32_t* counter) override {
        gpu::with_scan_lane(method, params, [&](auto lane) {
            using Lane = typename decltype(lane)::type;
            ombrix_scan_kernel<Lane><<<blocks, Lane::kBlockSize>>>(
                params, launch, Lane::Job::make(params), states, parked, candidates, counter);
        });
        return status_of(cudaGetLastError());
    }

    CudaStatus launch_seed_test(std::uint32_t* out) override {
        ombrix_seed_test<<<kSeedTestExpected.size(), 1>>>(out);
        return status_of(cudaGetLastError());
    }

    CudaStatus synchronize() override { return status_of(cudaDeviceSynchronize()); }

    std::string error_string(CudaStatus status) const override {
        return cudaGetErrorString(static_cast<cudaError_t>(status));
    }
};

}  // namespace

std::shared_ptr<CudaRuntime> make_cuda_runtime() { return std::make_shared<RealRuntime>(); }

}  // namespace ombrix::compute
