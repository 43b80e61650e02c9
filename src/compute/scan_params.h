#pragma once
// The per-job constants every scanner reads, on the processor and as the GPU kernels' first
// argument. Plain data, built once per job and shared read-only.

#include <cstdint>

#include "compute/host_device.h"
#include "compute/job_spec.h"

namespace ombrix::compute {

inline constexpr unsigned kMaxWindows = 6;
inline constexpr unsigned kMaeSizes = 5;

struct ScanParams {
    std::uint32_t count;
    std::uint32_t range;
    std::uint64_t range_magic;
    std::uint64_t target_mask;
    std::uint32_t winning_only;
    std::uint32_t targets[64];
    double target_mean;
    double target_ss;
    std::uint64_t target_directions;
    std::uint32_t window_count;
    std::uint32_t window_sizes[kMaxWindows];
    double window_weights[kMaxWindows];
    double weight_sum;
    std::int64_t target_deltas[64];
    double delta_ss;
    double delta_scale;
    // Sliding Window MAE's positions w … n − 1 for each of its sizes, the likeliest to be large
    // errors first, and whether every sum it takes fits 31 bits. They depend on the job alone,
    // so a GPU thread reads them from constant memory rather than building them per seed.
    std::uint8_t mae_order[kMaeSizes][64];
    std::uint32_t mae_narrow;
};

// Expects a JobSpec that passed validate.
ScanParams make_scan_params(const JobSpec& spec);

// The bit of target_mask that a value selects: a value whose bit is clear equals no drawing.
OMBRIX_HD OMBRIX_ALWAYS_INLINE unsigned target_hash(std::uint32_t value) {
    return (value * 2654435761u) >> 26;
}

// (x mod range) + 1 without a division, exact for every 32-bit x and range.
OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t fast_position(std::uint32_t x, std::uint64_t magic,
                                                           std::uint32_t range) {
    const std::uint64_t low = magic * x;
#ifdef __CUDA_ARCH__
    return static_cast<std::uint32_t>(__umul64hi(low, range)) + 1;
#else
    __extension__ using Wide = unsigned __int128;
    return static_cast<std::uint32_t>((static_cast<Wide>(low) * range) >> 64) + 1;
#endif
}

}  // namespace ombrix::compute
