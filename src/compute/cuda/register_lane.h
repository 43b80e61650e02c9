#pragma once
// A GPU thread's seed with its window in registers, for a job of N drawings (1 to 32) whose
// numbers the filter's 32-bit form holds. The offsets come in groups of G: each group draws G
// values into a ring of G + N − 1 registers named by fixed indices, so the registers rotate
// instead of the values moving, and the N − 1 values the next group's windows start with move
// once per group. The group's windows that pass the filter are marked in `bits`; the ring
// still holds all of them when the warp looks at the marks.

#include <cstdint>
#include <type_traits>

#include "compute/cuda/filters/filters.h"
#include "compute/cuda/seed_scan.h"
#include "compute/cuda/thread_window.h"
#include "compute/trend_direction.h"

namespace ombrix::compute::gpu {

// The windows of a group: all N of a window's values for up to 16 drawings, at most 40
// registers of ring past that (the moves then cost (N − 1) / G an offset, 3 at 31 drawings).
constexpr std::uint32_t group_of(std::uint32_t n) {
    if (n < 4) return 4;
    if (n <= 16) return n;
    return n < 41 - n ? n : 41 - n;
}

// G, the group's offsets, is part of the type so that the kernel's name tells the device-code
// report how many offsets one turn of its loop scans.
template <class M, std::uint32_t N, std::uint32_t G = group_of(N)>
struct RegisterLane : SeedScan<M, typename RegisterFilterOf<M, N>::type> {
    using Base = SeedScan<M, typename RegisterFilterOf<M, N>::type>;
    using typename Base::Job;
    static_assert(N >= 1 && N <= 32 && G >= 1 && G <= 32 &&
                  N - 1 <= sizeof(ParkedLane::values) / sizeof(std::uint32_t));
    static constexpr std::uint32_t kGroup = G;
    static constexpr std::uint32_t kRing = kGroup + N - 1;
    static constexpr unsigned kBlockSize = kScanBlock;
    // Registers for five blocks on a multiprocessor of 65,536 (102 each), twenty warps: enough
    // to hide the integer pipes' latency, and room for the window without spilling it. Windows
    // of more than 16, Sliding Window MAE's cut sums and Window Correlation's three sums of a
    // long window take four (128 each), Sliding Window MAE's of more than 15 three (170).
    static constexpr bool kMae = std::is_same_v<M, SlidingWindowMae>;
    static constexpr unsigned kMinBlocks =
        kMae && N > 15 ? 3
                       : (N > 16 || kMae || (std::is_same_v<M, WindowCorrelation> && N > 12) ? 4 : 5);
    static constexpr std::uint32_t kRingSlots = 0;  // no ring in shared memory

    // What the warp's pass reads of a thread whose group left survivors.
    struct Staged {
        std::uint32_t values[kRing];
        double bound[kMaxLists];
        std::uint32_t bits;
    };

    std::uint32_t ring[kRing];  // written before read (see SeedScan::filter)
    std::uint32_t directions = 0;  // rise bits of the values, the newest lowest

    OMBRIX_HD RegisterLane(std::uint32_t thread, std::uint32_t lane, std::uint32_t*, std::uint32_t) {
        this->t = thread;
        this->id = lane;
    }

    OMBRIX_HD static constexpr std::uint32_t group_size(const ScanParams&) { return kGroup; }
    OMBRIX_HD static constexpr std::uint32_t warm(const ScanParams&) { return N - 1; }

    // The first N − 1 values go where the last ones of a group would, so that the first group
    // moves them into place like any other. The first value's rise bit counts in no window.
    OMBRIX_HD OMBRIX_ALWAYS_INLINE void warm_up(const ScanParams& p, const Job& job) {
        OMBRIX_UNROLL
        for (std::uint32_t j = 0; j + 1 < N; ++j) {
            const std::uint32_t v = this->next_value(p);
            ring[kGroup + j] = v;
            if constexpr (M::kUsesDirections) {
                directions = (directions << 1) | (j > 0 && v > ring[kGroup + j - 1] ? 1u : 0u);
            }
        }
        prime(this->filter, job, ring + kGroup);
    }

    // The next group of G windows, of which the first `limit` are the slice's.
    OMBRIX_HD OMBRIX_ALWAYS_INLINE void scan_group(const ScanParams& p,
                                                   const Job& job,
                                                   std::uint32_t limit) {
        OMBRIX_UNROLL
        for (std::uint32_t j = 0; j + 1 < N; ++j) ring[j] = ring[kGroup + j];
        std::uint32_t passed = 0;
        OMBRIX_UNROLL
        for (std::uint32_t k = 0; k < kGroup; ++k) {
            const std::uint32_t v = this->next_value(p);
            ring[N - 1 + k] = v;
            if constexpr (M::kUsesDirections && N > 1) {
                directions = (directions << 1) | (v > ring[N - 2 + k] ? 1u : 0u);
            }
            if (this->filter.pass(p, job, RegisterWindow<N>{ring + k, directions})) {
                passed |= 1u << k;
            }
        }
        this->bits = limit < kGroup ? passed & bits_below(limit) : passed;
    }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void stage(const ScanParams&, const LaunchParams& launch,
                                              const SeedState* states, Staged& out) const {
        OMBRIX_UNROLL
        for (std::uint32_t j = 0; j < kRing; ++j) out.values[j] = ring[j];
        this->bounds_of(launch, states[this->t].best, out.bound);
        out.bits = this->bits;
    }

    // The values the next group's windows start with, and the generator, wait in memory.
    OMBRIX_HD OMBRIX_ALWAYS_INLINE void park(ParkedLane& out) const {
        OMBRIX_UNROLL
        for (std::uint32_t j = 0; j + 1 < N; ++j) out.values[j] = ring[kGroup + j];
        out.rng = this->rng;
    }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void resume(const ScanParams& p,
                                               const Job& job,
                                               const LaunchParams& launch, const SeedState* states,
                                               const ParkedLane& parked) {
        OMBRIX_UNROLL
        for (std::uint32_t j = 0; j + 1 < N; ++j) ring[kGroup + j] = parked.values[j];
        this->resume_seed(p, job, launch, states, parked);
        prime(this->filter, job, ring + kGroup);
    }

    // Window k of a staged group: its N values, in place.
    OMBRIX_HD OMBRIX_ALWAYS_INLINE static const std::uint32_t* window_of(const Staged& staged,
                                                                         std::uint32_t k,
                                                                         std::uint32_t*) {
        return staged.values + k;
    }
};

}  // namespace ombrix::compute::gpu
