#pragma once
// The few CUDA runtime calls the backend makes, behind an interface so that its host side runs
// against the real runtime or an emulated device alike. Calls act on the calling host thread's
// current device, as the runtime's do; implementations are safe to call from several threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "compute/method.h"
#include "compute/scan_params.h"

struct LaunchParams;
struct SeedState;
struct ParkedLane;
struct DeviceCandidate;

namespace ombrix::compute {

// 0 is success; other values are the runtime's error codes.
using CudaStatus = int;
inline constexpr CudaStatus kCudaSuccess = 0;
// The runtime's answer when the machine has no CUDA-capable device.
inline constexpr CudaStatus kCudaNoDevice = 100;
// The runtime's answer when the installed driver is older than the runtime.
inline constexpr CudaStatus kCudaInsufficientDriver = 35;

// The device properties the device description reads.
struct GpuProperties {
    std::string name;
    std::uint64_t total_global_memory = 0;
    int multiprocessor_count = 0;
    int major = 0;
    int minor = 0;
    int max_threads_per_block = 0;
    int max_threads_per_multiprocessor = 0;
    int max_block_dimensions[3] = {0, 0, 0};
    int max_grid_size[3] = {0, 0, 0};
    int warp_size = 0;
    int registers_per_block = 0;
    std::uint64_t shared_memory_per_block = 0;
    std::uint64_t total_constant_memory = 0;
    int l2_cache_size = 0;
    int memory_bus_width = 0;
    int ecc_enabled = 0;
    int integrated = 0;
    int concurrent_kernels = 0;
    int unified_addressing = 0;
    int managed_memory = 0;
    int multi_gpu_board = 0;
    int pci_domain = 0;
    int pci_bus = 0;
    int pci_device = 0;
};

// How the scan kernel of a method and job runs on a device: its threads per block, and how many
// of its blocks one multiprocessor holds at once (by registers, shared memory and threads).
struct ScanGeometry {
    std::uint32_t block_size = 0;
    std::uint32_t resident_blocks = 0;
};

class CudaRuntime {
  public:
    CudaRuntime() = default;
    CudaRuntime(const CudaRuntime&) = delete;
    CudaRuntime& operator=(const CudaRuntime&) = delete;
    virtual ~CudaRuntime() = default;

    // The runtime version the program was built with (12080 for CUDA 12.8).
    virtual int version() const = 0;
    // The newest CUDA version the installed driver supports (12020 for 12.2), 0 without one.
    virtual int driver_version() const = 0;
    // The installed driver's release ("535.183.01"), empty when unknown.
    virtual std::string driver_release() const = 0;
    virtual CudaStatus device_count(int& count) = 0;
    virtual CudaStatus properties(int device, GpuProperties& out) = 0;
    virtual CudaStatus set_device(int device) = 0;
    virtual CudaStatus allocate(void** pointer, std::size_t bytes) = 0;
    virtual void release(void* pointer) = 0;
    virtual CudaStatus fill_zero(void* pointer, std::size_t bytes) = 0;
    virtual CudaStatus copy_to_host(void* host, const void* device, std::size_t bytes) = 0;
    virtual CudaStatus copy_to_device(void* device, const void* host, std::size_t bytes) = 0;
    // The geometry of the scan kernel that launch_scan runs for the job, on the current device.
    virtual CudaStatus scan_geometry(Method method, const ScanParams& params,
                                     ScanGeometry& out) = 0;
    // Queues the scan kernel for the method and job on `blocks` blocks of its block size; the
    // answer is the launch error the runtime reports right after.
    virtual CudaStatus launch_scan(Method method, std::uint32_t blocks, const ScanParams& params,
                                   const LaunchParams& launch, SeedState* states,
                                   ParkedLane* parked, DeviceCandidate* candidates,
                                   std::uint32_t* counter) = 0;
    // Queues the seed test kernel on 10 blocks of one thread.
    virtual CudaStatus launch_seed_test(std::uint32_t* out) = 0;
    virtual CudaStatus synchronize() = 0;
    virtual std::string error_string(CudaStatus status) const = 0;
};

// The CUDA runtime the program was built with; only in builds with the CUDA toolkit.
std::shared_ptr<CudaRuntime> make_cuda_runtime();

}  // namespace ombrix::compute
