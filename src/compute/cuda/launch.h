#pragma once
// What passes between the CUDA backend and its kernels, and the work of one kernel thread,
// compiled for the GPU and for the processor (the emulated device runs it on host threads).
// The three records are plain data laid out alike on both sides.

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

struct SeedState {
    ombrix::compute::Xorwow rng;
    ombrix::compute::SeedBest best;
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
inline constexpr unsigned kBlockSize = 256;

OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t take_candidate_slot(std::uint32_t* counter) {
#ifdef __CUDA_ARCH__
    return atomicAdd(counter, 1u);
#else
    return __atomic_fetch_add(counter, 1u, __ATOMIC_RELAXED);
#endif
}

// Thread t of a scan launch: its seeds over the launch's slice of offsets, carrying each
// seed's generator and bests in states[t] between slices, returning the bests that pass the
// thresholds once the last slice is done. The counter counts past capacity on overflow.
template <class M>
OMBRIX_HD OMBRIX_ALWAYS_INLINE void scan_thread(const ScanParams& p, const LaunchParams& launch,
                                                std::uint32_t t, SeedState* states,
                                                DeviceCandidate* candidates,
                                                std::uint32_t* counter) {
    if (t >= launch.threads || launch.seeds_per_thread == 0) return;
    const bool first = (launch.flags & kFirstSlice) != 0;
    const bool last = (launch.flags & kLastSlice) != 0;
    for (std::uint32_t k = 0; k < launch.seeds_per_thread; ++k) {
        const std::uint64_t i = std::uint64_t{t} * launch.seeds_per_thread + k;
        if (i >= launch.seed_count) return;
        const std::uint32_t seed = launch.seed_start + static_cast<std::uint32_t>(i);
        Xorwow rng = first ? Xorwow::seeded(seed) : states[t].rng;
        SeedBest best = first ? SeedBest::fresh() : states[t].best;
        Xorwow next_slice = rng;
        scan_seed<M>(p, rng, launch.offset_start, launch.offset_count, launch.thresholds, best,
                     last ? nullptr : &next_slice);
        if (!last) {
            if (states != nullptr) states[t] = SeedState{next_slice, best};
            continue;
        }
        for (std::uint32_t j = 0; j < M::kLists; ++j) {
            if (!(best.best[j] < launch.thresholds[j])) continue;
            const std::uint32_t slot = take_candidate_slot(counter);
            if (slot < launch.capacity) {
                candidates[slot] = DeviceCandidate{best.best[j], seed, best.offset[j], j, 0};
            }
        }
    }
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
