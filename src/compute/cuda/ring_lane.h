#pragma once
// A GPU thread's seed with its last S values in a ring in shared memory, for any job of up to
// S drawings: those with more than 16, and those whose numbers need the filter's general form.
// The offsets come in groups of as many windows as the ring holds beside the N − 1 values before
// them (at most 32), so the warp's pass finds every window of a group still in its ring.

#include <cstdint>
#include <type_traits>

#include "compute/cuda/filters/filters.h"
#include "compute/cuda/seed_scan.h"
#include "compute/cuda/thread_window.h"

namespace ombrix::compute::gpu {

template <class M, std::uint32_t S>
struct RingLane : SeedScan<M, Filter<M, false>> {
    using typename SeedScan<M, Filter<M, false>>::Job;
    static_assert(S == 32 || S == 64);
    static constexpr unsigned kBlockSize = kScanBlock;
    // The rings' shared memory holds four blocks of the shorter ring on a multiprocessor at
    // most, two of the longer: registers for that many (three for Sliding Window MAE's sums of
    // every size in 64 bits).
    static constexpr unsigned kMinBlocks = S == 64 ? 2 : (std::is_same_v<M, SlidingWindowMae> ? 3 : 4);
    static constexpr std::uint32_t kRingSlots = S;

    struct Staged {
        RingView<S> ring;
        std::uint32_t first;  // the stream index of the group's first window's first value
        std::uint32_t n;
        double bound[kMaxLists];
        std::uint32_t bits;
    };

    RingView<S> ring;
    std::uint32_t drawn = 0;  // values drawn so far in this launch's slice
    std::uint64_t directions = 0;
    std::uint32_t last = 0;

    OMBRIX_HD RingLane(std::uint32_t thread, std::uint32_t lane, std::uint32_t* ring_base,
                       std::uint32_t stride)
        : ring{ring_base, stride} {
        this->t = thread;
        this->id = lane;
    }

    // The largest power of two up to 32 with N − 1 + G values in the ring.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE std::uint32_t group_size(const ScanParams& p) {
        std::uint32_t g = 32;
        while (g > 1 && p.count - 1 + g > S) g >>= 1;
        return g;
    }
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE std::uint32_t warm(const ScanParams& p) {
        return p.count - 1;
    }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void draw(const ScanParams& p) {
        const std::uint32_t v = this->next_value(p);
        ring[drawn] = v;
        if constexpr (M::kUsesDirections) {
            directions = (directions << 1) | (drawn > 0 && v > last ? 1u : 0u);
            last = v;
        }
        ++drawn;
    }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void warm_up(const ScanParams& p, const Job&) {
        drawn = 0;
        for (std::uint32_t j = 0; j + 1 < p.count; ++j) draw(p);
    }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void scan_group(const ScanParams& p,
                                                   const Job& job,
                                                   std::uint32_t limit) {
        const std::uint32_t group = group_size(p);
        std::uint32_t passed = 0;
        for (std::uint32_t k = 0; k < group; ++k) {
            draw(p);
            const RingWindow<S> w{ring, drawn - p.count, p.count, directions};
            if (this->filter.pass(p, job, w)) passed |= 1u << k;
        }
        this->bits = limit < group ? passed & bits_below(limit) : passed;
    }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void stage(const ScanParams& p, const LaunchParams& launch,
                                              const SeedState* states, Staged& out) const {
        out.ring = ring;
        out.n = p.count;
        out.first = drawn - group_size(p) - (p.count - 1);
        this->bounds_of(launch, states[this->t].best, out.bound);
        out.bits = this->bits;
    }

    // The ring stays in shared memory; the generator waits in memory.
    OMBRIX_HD OMBRIX_ALWAYS_INLINE void park(ParkedLane& out) const { out.rng = this->rng; }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void resume(const ScanParams& p,
                                               const Job& job,
                                               const LaunchParams& launch, const SeedState* states,
                                               const ParkedLane& parked) {
        this->resume_seed(p, job, launch, states, parked);
    }

    // Window k of a staged group, copied out of the ring.
    OMBRIX_HD OMBRIX_ALWAYS_INLINE static const std::uint32_t* window_of(const Staged& staged,
                                                                         std::uint32_t k,
                                                                         std::uint32_t* scratch) {
        for (std::uint32_t j = 0; j < staged.n; ++j) scratch[j] = staged.ring[staged.first + k + j];
        return scratch;
    }
};

}  // namespace ombrix::compute::gpu
