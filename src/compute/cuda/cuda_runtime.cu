// The CUDA runtime behind the backend's runtime interface, and the seed test kernel; each
// method's scan kernels are built in a file of their own (kernels_*.cu). Built by nvcc with
// contraction off, so the kernels score bit for bit as the processor does, and as C++17, so it
// includes nothing of the backend's host side.

#include <cuda_runtime.h>

#include <memory>

#include "compute/cuda/describe_gpu.h"
#include "compute/cuda/launch.h"
#include "compute/cuda/method_kernels.h"
#include "compute/scorers.h"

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
        return with_scorer(method, [&](auto scorer) {
            return gpu::MethodKernels<decltype(scorer)>::geometry(params, out);
        });
    }

    CudaStatus launch_scan(Method method, std::uint32_t blocks, const ScanParams& params,
                           const LaunchParams& launch, SeedState* states, ParkedLane* parked,
                           DeviceCandidate* candidates, std::uint32_t* counter) override {
        return with_scorer(method, [&](auto scorer) {
            return gpu::MethodKernels<decltype(scorer)>::launch(blocks, params, launch, states,
                                                                parked, candidates, counter);
        });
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
