#pragma once
// What one GPU thread carries through one seed of a launch, whatever holds its window: the
// generator and the filter's caps in registers, the windows of the last group that passed the
// filter; the seed's bests, read only when a window passes, in the thread's own record of the
// state buffer (where the next slice finds them too). Host and device; the emulated device keeps
// 32 of these side by side for a warp.

#include <cstdint>

#include "compute/cuda/launch.h"
#include "compute/cuda/lane_ops.h"
#include "compute/scan.h"
#include "compute/scan_params.h"
#include "compute/xorwow.h"

namespace ombrix::compute::gpu {

// Threads of a scan kernel's block: four warps, so that a multiprocessor's registers and shared
// memory divide into blocks finely.
inline constexpr unsigned kScanBlock = 128;

template <class M, class F>
struct SeedScan {
    using Method = M;
    using Filter = F;
    using Job = typename F::Job;

    std::uint32_t t = 0;   // the thread's number in the launch
    std::uint32_t id = 0;  // its lane in the warp
    // Left unset until begin sets them: zeroing arrays here makes a loop the GPU's compiler keeps,
    // which puts the whole lane in local memory.
    Xorwow rng;
    F filter;
    std::uint32_t bits = 0;  // the last group's windows that passed the filter, by offset

    OMBRIX_HD OMBRIX_ALWAYS_INLINE bool takes_seed(const LaunchParams& launch,
                                                   std::uint32_t k) const {
        return t < launch.threads &&
               std::uint64_t{t} * launch.seeds_per_thread + k < launch.seed_count;
    }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t seed_of(const LaunchParams& launch,
                                                         std::uint32_t k) const {
        return launch.seed_start + static_cast<std::uint32_t>(std::uint64_t{t} *
                                                                 launch.seeds_per_thread + k);
    }

    // The seed's bounds now: its list thresholds, or its own bests where they are lower.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE void bounds_of(const LaunchParams& launch,
                                                         const SeedBest& best, double* out) {
        for (unsigned j = 0; j < M::kLists; ++j) out[j] = min_of(launch.thresholds[j], best.best[j]);
    }

    // Seed number k of the thread: from the seed itself on the first slice, else from the
    // state the last slice left.
    OMBRIX_HD OMBRIX_ALWAYS_INLINE void begin(const ScanParams& p, const Job& job,
                                              const LaunchParams& launch, std::uint32_t k,
                                              SeedState* states) {
        SeedState& state = states[t];
        SeedBest best;
        if ((launch.flags & kFirstSlice) != 0) {
            rng = Xorwow::seeded(seed_of(launch, k));
            best = SeedBest::fresh();
            state.best = best;
        } else {
            rng = state.rng;
            best = state.best;
        }
        double bound[M::kLists];
        bounds_of(launch, best, bound);
        filter.set(p, job, bound);
    }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t next_value(const ScanParams& p) {
        return position_of(rng.next(), p.range_magic, p.range);
    }

    // A window scored in the warp's pass, `offset` its offset: taken where it beats the bound
    // that stands now (it was scored against the one that stood when the group ended). Offsets
    // come in increasing order, so among equal keys the first stays.
    OMBRIX_HD OMBRIX_ALWAYS_INLINE void take(const LaunchParams& launch, SeedState* states,
                                             const double* keys, std::uint32_t got,
                                             std::uint32_t offset) const {
        SeedBest& best = states[t].best;
        double bound[M::kLists];
        bounds_of(launch, best, bound);
        for (unsigned j = 0; j < M::kLists; ++j) {
            if ((got >> j & 1u) != 0 && keys[j] < bound[j]) {
                best.best[j] = keys[j];
                best.offset[j] = offset;
            }
        }
    }

    // The generator back from where it waited, and the caps from the bests the warp's pass
    // left.
    OMBRIX_HD OMBRIX_ALWAYS_INLINE void resume_seed(const ScanParams& p, const Job& job,
                                                    const LaunchParams& launch,
                                                    const SeedState* states,
                                                    const ParkedLane& parked) {
        rng = parked.rng;
        double bound[M::kLists];
        bounds_of(launch, states[t].best, bound);
        filter.set(p, job, bound);
    }

    // The seed's candidates once its last slice is done: its best per list, where it passes.
    OMBRIX_HD OMBRIX_ALWAYS_INLINE void finish(const LaunchParams& launch, std::uint32_t k,
                                               const SeedState* states,
                                               DeviceCandidate* candidates,
                                               std::uint32_t* counter) const {
        const SeedBest& best = states[t].best;
        for (std::uint32_t j = 0; j < M::kLists; ++j) {
            if (!(best.best[j] < launch.thresholds[j])) continue;
            const std::uint32_t slot = take_candidate_slot(counter);
            if (slot < launch.capacity) {
                candidates[slot] =
                    DeviceCandidate{best.best[j], seed_of(launch, k), best.offset[j], j, 0};
            }
        }
    }
};

}  // namespace ombrix::compute::gpu
