#pragma once
// A CUDA runtime stand-in whose devices run the kernels' own code on the calling processor
// thread, each warp's 32 lanes in step. Devices can be slowed down, broken, or made to fail a named call, so the
// CUDA backend's host side can be tested without a GPU. Safe to call from several threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compute/cuda/launch.h"
#include "compute/cuda/runtime.h"

namespace ombrix::compute::testing {

inline constexpr CudaStatus kOutOfMemory = 2;
inline constexpr CudaStatus kInsufficientDriver = 35;
inline constexpr CudaStatus kLaunchFailure = 719;

struct EmulatedGpu {
    GpuProperties properties;
    std::uint32_t resident_blocks = 2;  // of any scan kernel on one multiprocessor
    std::chrono::milliseconds launch_delay{0};  // added to every scan launch
    // Added to a scan launch for every value each of its threads draws, so that launch times
    // follow their work as on a GPU.
    std::chrono::nanoseconds value_time{0};
    // Its scan launches hold until that device has begun one (at most 10 s), so a fast device
    // cannot finish a range before a slower one has claimed its first chunk.
    std::optional<int> waits_for_launch_on;
    CudaStatus properties_error = kCudaSuccess;
    bool wrong_seed_test = false;
};

struct LaunchRecord {
    int device;
    LaunchParams launch;
    std::uint32_t counter;  // candidates the launch found, past capacity included
};

class EmulatedCuda final : public CudaRuntime {
  public:
    explicit EmulatedCuda(std::vector<EmulatedGpu> gpus) : gpus_(std::move(gpus)) {}

    // device_count answers this instead of success.
    void fail_count(CudaStatus status) { count_error_ = status; }
    // The named call ("set_device", "allocate", "fill_zero", "launch_scan", "synchronize" or
    // "copy_to_host") answers `status` from its `after`-th use on (counted from 0).
    void fail_call(std::string call, CudaStatus status, int after = 0);

    std::vector<LaunchRecord> launches() const;
    std::size_t live_allocations() const;

    int version() const override { return 13000; }
    // The CUDA version its driver supports; 0 stands for no driver installed.
    void set_driver_version(int version) { driver_version_ = version; }
    int driver_version() const override { return driver_version_; }
    std::string driver_release() const override { return "535.183.01"; }
    CudaStatus device_count(int& count) override;
    CudaStatus properties(int device, GpuProperties& out) override;
    CudaStatus set_device(int device) override;
    CudaStatus allocate(void** pointer, std::size_t bytes) override;
    void release(void* pointer) override;
    CudaStatus fill_zero(void* pointer, std::size_t bytes) override;
    CudaStatus copy_to_host(void* host, const void* device, std::size_t bytes) override;
    CudaStatus copy_to_device(void* device, const void* host, std::size_t bytes) override;
    CudaStatus scan_geometry(Method method, const ScanParams& params, ScanGeometry& out) override;
    CudaStatus launch_scan(Method method, std::uint32_t blocks, const ScanParams& params,
                           const LaunchParams& launch, SeedState* states, ParkedLane* parked,
                           DeviceCandidate* candidates, std::uint32_t* counter) override;
    CudaStatus launch_seed_test(std::uint32_t* out) override;
    CudaStatus synchronize() override { return injected("synchronize"); }
    std::string error_string(CudaStatus status) const override;

  private:
    CudaStatus injected(const std::string& call);
    int current_device() const;

    const std::vector<EmulatedGpu> gpus_;
    CudaStatus count_error_ = kCudaSuccess;
    int driver_version_ = 12020;
    mutable std::mutex mutex_;
    std::string failing_call_;
    CudaStatus failing_status_ = kCudaSuccess;
    int calls_before_failing_ = 0;
    std::map<std::thread::id, int> current_;
    std::map<void*, std::size_t> allocations_;
    std::vector<LaunchRecord> launches_;
    std::set<int> launched_;  // devices that have begun a scan launch
    std::condition_variable launch_begun_;
};

// A GPU of compute capability 8.6 with 82 multiprocessors at the given PCI bus.
GpuProperties rtx_properties(int pci_bus);

}  // namespace ombrix::compute::testing
