/*
 * Stands in for a GPU by running the scan kernels on the calling thread, with ordinary heap memory
 * as device memory. launch_scan picks the lane type from the method and parameters, and run_warps
 * builds 32 lanes per warp and passes them to gpu::scan_warp through a HostWarp. Calls that can be
 * made to fail ask injected() first and return its status before doing any work. The current
 * device is kept per thread, and mutex_ guards the shared bookkeeping but is not held while
 * kernels run, so launches from several threads can overlap.
 */
#include "emulated_cuda.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "compute/cuda/scan_forms.h"
#include "compute/cuda/warp_scan.h"

namespace ombrix::compute::testing {
namespace {

// A warp as the kernels' code sees it (see warp_scan.h), its lanes run one after another.
template <class Lane>
class HostWarp {
  public:
    // The lanes are borrowed, so their array must outlive the warp and must not be reallocated.
    HostWarp(Lane* lanes, std::uint32_t count) : lanes_(lanes), members_(mask_of(count)) {}

    // Runs f to its end on each member lane in ascending order, so one step is finished for the
    // whole warp before the next begins.
    template <class F>
    void each(F f) {
        for (std::uint32_t id = 0; id < gpu::kWarpSize; ++id) {
            if ((members_ >> id & 1u) != 0) f(lanes_[id]);
        }
    }

    // Bits are placed by lane.id, and lanes outside the members leave theirs 0: a yes from lanes 0
    // and 3 gives binary 1001.
    template <class F>
    std::uint32_t ballot(F f) {
        std::uint32_t bits = 0;
        each([&](Lane& lane) { bits |= f(lane) ? 1u << lane.id : 0u; });
        return bits;
    }

    // Only current members are asked, so a lane once dropped does not come back. False means that
    // no lane is left.
    template <class F>
    bool keep(F f) {
        members_ = ballot(f);
        return members_ != 0;
    }

    // Nothing to wait for: each() has already finished every member when it returns.
    void sync() {}
    std::uint32_t members() const { return members_; }
    gpu::WarpShared<Lane>& shared() { return shared_; }

  private:
    static std::uint32_t mask_of(std::uint32_t count) {
        // Shifting a 32-bit value by 32 is undefined, so a full warp is handled apart; a count of
        // 5 gives 31, the five lowest bits.
        return count >= 32 ? ~0u : (1u << count) - 1u;
    }

    Lane* lanes_;
    std::uint32_t members_;
    gpu::WarpShared<Lane> shared_{};
};

// Every warp of a launch, one after another; a ring lane's ring laid out as in shared memory.
template <class Lane>
void run_warps(std::uint32_t blocks, const ScanParams& params, const LaunchParams& launch,
               SeedState* states, ParkedLane* parked, DeviceCandidate* candidates,
               std::uint32_t* counter) {
    const typename Lane::Job job = Lane::Job::make(params);
    const std::uint32_t threads = blocks * Lane::kBlockSize;
    // The lanes' rings are interleaved: lane id starts at word id and steps by 32, so slot 2 of
    // lane 3 is word 67. Register forms have no slots; the minimum of 1 still gives them valid
    // pointers.
    std::vector<std::uint32_t> rings(std::max<std::uint32_t>(Lane::kRingSlots, 1) *
                                     gpu::kWarpSize);
    // blocks is rounded up, so whole warps may lie past launch.threads; they are skipped. With 12
    // threads in a block of 64 only the first warp runs, still with all 32 lanes built.
    for (std::uint32_t first = 0; first < threads && first < launch.threads;
         first += gpu::kWarpSize) {
        std::vector<Lane> lanes;
        lanes.reserve(gpu::kWarpSize);
        for (std::uint32_t id = 0; id < gpu::kWarpSize; ++id) {
            lanes.emplace_back(first + id, id, rings.data() + id, gpu::kWarpSize);
        }
        HostWarp<Lane> warp(lanes.data(), gpu::kWarpSize);
        gpu::scan_warp<Lane>(params, job, launch, warp, states, parked, candidates, counter);
    }
}

}  // namespace

// Holds one planned failure at a time, a new one replacing the last. With after = 2 two calls
// succeed, and the third and later ones fail.
void EmulatedCuda::fail_call(std::string call, CudaStatus status, int after) {
    std::lock_guard lock(mutex_);
    failing_call_ = std::move(call);
    failing_status_ = status;
    calls_before_failing_ = after;
}

std::vector<LaunchRecord> EmulatedCuda::launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
}

std::size_t EmulatedCuda::live_allocations() const {
    std::lock_guard lock(mutex_);
    return allocations_.size();
}

// The countdown stops at 0 and is not rearmed, so the failure persists once it has begun.
CudaStatus EmulatedCuda::injected(const std::string& call) {
    std::lock_guard lock(mutex_);
    if (call != failing_call_) return kCudaSuccess;
    if (calls_before_failing_ > 0) {
        --calls_before_failing_;
        return kCudaSuccess;
    }
    return failing_status_;
}

// Threads that have set no device use device 0, as in CUDA. It locks mutex_ itself, so a caller
// must not already hold it.
int EmulatedCuda::current_device() const {
    std::lock_guard lock(mutex_);
    const auto found = current_.find(std::this_thread::get_id());
    return found == current_.end() ? 0 : found->second;
}

CudaStatus EmulatedCuda::device_count(int& count) {
    count = static_cast<int>(gpus_.size());
    if (count_error_ != kCudaSuccess) return count_error_;
    return gpus_.empty() ? kCudaNoDevice : kCudaSuccess;
}

CudaStatus EmulatedCuda::properties(int device, GpuProperties& out) {
    const EmulatedGpu& gpu = gpus_.at(static_cast<std::size_t>(device));
    if (gpu.properties_error != kCudaSuccess) return gpu.properties_error;
    out = gpu.properties;
    return kCudaSuccess;
}

CudaStatus EmulatedCuda::set_device(int device) {
    if (const CudaStatus status = injected("set_device"); status != kCudaSuccess) return status;
    std::lock_guard lock(mutex_);
    current_[std::this_thread::get_id()] = device;
    return kCudaSuccess;
}

CudaStatus EmulatedCuda::allocate(void** pointer, std::size_t bytes) {
    // A planned failure returns before the pointer is written. On success the memory is
    // uninitialised, so callers that need zeros must call fill_zero.
    if (const CudaStatus status = injected("allocate"); status != kCudaSuccess) return status;
    *pointer = std::malloc(bytes);
    std::lock_guard lock(mutex_);
    allocations_[*pointer] = bytes;
    return kCudaSuccess;
}

void EmulatedCuda::release(void* pointer) {
    if (pointer == nullptr) return;
    {
        // The record goes before the memory is freed: afterwards another thread could be given the
        // same address, and a late erase would remove its record.
        std::lock_guard lock(mutex_);
        allocations_.erase(pointer);
    }
    std::free(pointer);
}

CudaStatus EmulatedCuda::fill_zero(void* pointer, std::size_t bytes) {
    if (const CudaStatus status = injected("fill_zero"); status != kCudaSuccess) return status;
    std::memset(pointer, 0, bytes);
    return kCudaSuccess;
}

CudaStatus EmulatedCuda::copy_to_host(void* host, const void* device, std::size_t bytes) {
    if (const CudaStatus status = injected("copy_to_host"); status != kCudaSuccess) return status;
    std::memcpy(host, device, bytes);
    return kCudaSuccess;
}

CudaStatus EmulatedCuda::copy_to_device(void* device, const void* host, std::size_t bytes) {
    if (const CudaStatus status = injected("copy_to_device"); status != kCudaSuccess) return status;
    std::memcpy(device, host, bytes);
    return kCudaSuccess;
}

CudaStatus EmulatedCuda::scan_geometry(Method method, const ScanParams& params,
                                       ScanGeometry& out) {
    const EmulatedGpu& gpu = gpus_.at(static_cast<std::size_t>(current_device()));
    // The same selection as in launch_scan, so the block size reported here is the one run_warps
    // multiplies the blocks by.
    gpu::with_scan_lane(method, params, [&](auto lane) {
        out.block_size = decltype(lane)::type::kBlockSize;
    });
    out.resident_blocks = gpu.resident_blocks;
    return kCudaSuccess;
}

CudaStatus EmulatedCuda::launch_scan(Method method, std::uint32_t blocks, const ScanParams& params,
                                     const LaunchParams& launch, SeedState* states,
                                     ParkedLane* parked, DeviceCandidate* candidates,
                                     std::uint32_t* counter) {
    if (const CudaStatus status = injected("launch_scan"); status != kCudaSuccess) return status;
    const int device = current_device();
    const EmulatedGpu& gpu = gpus_.at(static_cast<std::size_t>(device));
    {
        std::unique_lock lock(mutex_);
        // Announced before waiting, so two devices that wait for each other both proceed. Entries
        // are not removed, so only launches before the other device's first one are held, and
        // after 10 seconds they go on anyway.
        launched_.insert(device);
        launch_begun_.notify_all();
        if (gpu.waits_for_launch_on) {
            launch_begun_.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return launched_.contains(*gpu.waits_for_launch_on); });
        }
    }
    gpu::with_scan_lane(method, params, [&](auto lane) {
        run_warps<typename decltype(lane)::type>(blocks, params, launch, states, parked,
                                                 candidates, counter);
    });
    std::this_thread::sleep_for(gpu.launch_delay);
    // The first factor is widened so that the whole product is 64-bit: 10,000 threads of one seed
    // over 500,000 offsets make 5,000,000,000 values, more than 32 bits hold.
    const std::uint64_t values =
        std::uint64_t{launch.threads} * launch.seeds_per_thread * launch.offset_count;
    std::this_thread::sleep_for(gpu.value_time * static_cast<std::int64_t>(values));
    std::lock_guard lock(mutex_);
    launches_.push_back({device, launch, *counter});
    return kCudaSuccess;
}

CudaStatus EmulatedCuda::launch_seed_test(std::uint32_t* out) {
    for (std::uint32_t block = 0; block < kSeedTestExpected.size(); ++block) {
        out[block] = seed_test_value(block);
    }
    // One value off by one is enough to make a comparison with the expected values fail.
    if (gpus_.at(static_cast<std::size_t>(current_device())).wrong_seed_test) out[7] += 1;
    return kCudaSuccess;
}

std::string EmulatedCuda::error_string(CudaStatus status) const {
    switch (status) {
        case kOutOfMemory:
            return "out of memory";
        case kInsufficientDriver:
            return "CUDA driver version is insufficient for CUDA runtime version";
        case kLaunchFailure:
            return "unspecified launch failure";
        default:
            return "emulated error " + std::to_string(status);
    }
}

GpuProperties rtx_properties(int pci_bus) {
    GpuProperties p;
    p.name = "Emulated RTX";
    // 24 GiB, that is 24 times 2 to the 30th.
    p.total_global_memory = 25'769'803'776;
    p.multiprocessor_count = 82;
    p.major = 8;
    p.minor = 6;
    p.warp_size = 32;
    p.pci_bus = pci_bus;
    return p;
}

}  // namespace ombrix::compute::testing
