#pragma once
// What passes between the CUDA backend and its kernels, compiled for the GPU and for the
// processor (the emulated device). The three records are plain data laid out alike on both
// sides; a scan thread's work is in warp_scan.h.

#include <cstdint>

#include "compute/host_device.h"
#include "compute/scan.h"
#include "compute/scan_params.h"
#include "compute/xorwow.h"

struct LaunchParams {
    std::uint32_t seed_start;
    std::uint32_t seeds_per_thread;
    std::uint32_t threads;
    std::uint32_t flags;
    std::uint64_t seed_count;
    std::uint32_t offset_start;
    std::uint32_t offset_count;
    std::uint32_t capacity;
    double thresholds[ombrix::compute::kMaxLists];
};

// One per thread of a launch, always given: the bests of the seed the thread scans, and the
// seed's generator where the next slice starts.
struct SeedState {
    ombrix::compute::Xorwow rng;
    ombrix::compute::SeedBest best;
};

// A thread's registers kept in memory while its warp scores the windows that passed, so that
// the scorer has the registers to itself: the values the next windows start with and the
// generator.
struct ParkedLane {
    std::uint32_t values[31];
    ombrix::compute::Xorwow rng;
};

struct DeviceCandidate {
    double key;
    std::uint32_t seed;
    std::uint32_t offset;
    std::uint32_t list;
    std::uint32_t reserved;
};

namespace ombrix::compute {

inline constexpr std::uint32_t kFirstSlice = 1u;
inline constexpr std::uint32_t kLastSlice = 2u;

OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t take_candidate_slot(std::uint32_t* counter) {
#ifdef __CUDA_ARCH__
    return atomicAdd(counter, 1u);
#else
    return __atomic_fetch_add(counter, 1u, __ATOMIC_RELAXED);
#endif
}

// Value number `index` of the seed test's stream, as the device computes it.
OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t seed_test_value(std::uint32_t index) {
    Xorwow rng = Xorwow::seeded(kSeedTestSeed);
    std::uint32_t value = 0;
    for (std::uint64_t step = 0; step <= kSeedTestOffset + index; ++step) value = rng.next();
    const std::uint64_t magic = ~std::uint64_t{0} / kSeedTestRange + 1;
    return fast_position(value, magic, kSeedTestRange);
}

}  // namespace ombrix::compute
