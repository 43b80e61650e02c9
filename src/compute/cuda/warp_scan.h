#pragma once
// One warp's part of a scan launch, written once over a Warp: the GPU's own (each thread runs it
// for its lane, the warp's collectives joining them) or the emulated device's (one call runs
// every lane, in step). The lanes scan their seeds side by side, a group of offsets at a time,
// with the window in registers or shared memory and the method's filter; after a group, if any
// window passed, the warp scores those windows together with the method's scorer, several to a
// thread, rather than one thread scoring while the others wait. The scorer sees exactly the
// windows and bounds the processor's scan would give it, so every key and offset is the same.
//
// A Warp offers, for the lanes still in it:
//   each(f)     f(lane) for every lane;
//   ballot(f)   the lanes (bit `id`) for which f(lane) holds, the same answer in every lane;
//   keep(f)     drops the lanes for which f(lane) fails; answers whether the caller goes on;
//   sync()      everything the lanes wrote to the warp's shared part is seen by all of them;
//   members()   the lanes still in it; shared() the warp's part of shared memory.

#include <cstdint>

#include "compute/cuda/filters/filters.h"
#include "compute/cuda/launch.h"
#include "compute/cuda/lane_ops.h"
#include "compute/scan.h"
#include "compute/trend_direction.h"

namespace ombrix::compute::gpu {

// Lanes staged at once for the warp's pass; more wait for the next round.
inline constexpr std::uint32_t kStagedLanes = 4;
inline constexpr std::uint32_t kWarpSize = 32;

// What the scorer gave one surviving window.
struct ScoredWindow {
    double keys[kMaxLists];
    std::uint32_t got;  // bit k: list k's key beat the bound
};

template <class Lane>
struct WarpShared {
    typename Lane::Staged staged[kStagedLanes];
    ScoredWindow scored[kWarpSize];
};

// The window of staged group `staged` with offset k in it, through the method's scorer, exactly
// as the scan scores a window: skipped without a hit in a winning-only job, else under the
// bounds the lane had when its group ended.
template <class Lane>
OMBRIX_HD OMBRIX_ALWAYS_INLINE void score_survivor(const ScanParams& p,
                                                   const typename Lane::Job& job,
                                                   const typename Lane::Staged& staged,
                                                   std::uint32_t k, ScoredWindow& out) {
    using M = typename Lane::Method;
    std::uint32_t scratch[kMaxSetSize];
    const std::uint32_t* g = Lane::window_of(staged, k, scratch);
    out.got = 0;
    bool hit = false;
    for (std::uint32_t j = 0; j < p.count; ++j) hit = hit || g[j] == p.targets[j];
    if (p.winning_only != 0 && !hit) return;
    if (!confirmed<typename Lane::Filter>(p, job, g, staged.bound)) return;
    std::uint64_t directions = 0;
    if constexpr (M::kUsesDirections) directions = TrendDirection::directions_of(g, p.count);
    ScanLimits<M> limits;
    for (unsigned j = 0; j < M::kLists; ++j) limits.bound[j] = staged.bound[j];
    limits.prepare(p);
    out.got = limits.keys(p, Window{g, hit, directions}, out.keys);
}

// The warp's pass over the windows its lanes' last group let through, `first_offset` the
// group's first offset: up to kStagedLanes lanes at a time put their group where the warp reads
// it; their windows, in order of lane and offset, are dealt out to every lane to score, a round
// of 32 at most at a time; then each lane takes its own results in offset order.
template <class Lane, class Warp>
OMBRIX_HD OMBRIX_ALWAYS_INLINE void score_survivors(const ScanParams& p,
                                                    const typename Lane::Job& job,
                                                    const LaunchParams& launch, Warp& warp,
                                                    SeedState* states,
                                                    std::uint32_t first_offset) {
    auto& shared = warp.shared();
    const std::uint32_t members = warp.members();
    const std::uint32_t width = popcount32(members);
    std::uint32_t pending = warp.ballot([](const Lane& lane) { return lane.bits != 0; });
    while (pending != 0) {
        const std::uint32_t batch = lowest_bits(pending, kStagedLanes);
        warp.each([&](const Lane& lane) {
            if ((batch >> lane.id & 1u) != 0) {
                lane.stage(p, launch, states, shared.staged[popcount32(batch & bits_below(lane.id))]);
            }
        });
        warp.sync();
        const std::uint32_t staged = popcount32(batch);
        std::uint32_t total = 0;
        for (std::uint32_t s = 0; s < staged; ++s) total += popcount32(shared.staged[s].bits);
        for (std::uint32_t round = 0; round < total; round += width) {
            warp.each([&](const Lane& lane) {
                const std::uint32_t rank = popcount32(members & bits_below(lane.id));
                if (round + rank >= total) return;
                std::uint32_t e = round + rank;
                std::uint32_t s = 0;
                for (; e >= popcount32(shared.staged[s].bits); ++s) {
                    e -= popcount32(shared.staged[s].bits);
                }
                score_survivor<Lane>(p, job, shared.staged[s], ranked_bit(shared.staged[s].bits, e),
                                     shared.scored[rank]);
            });
            warp.sync();
            warp.each([&](const Lane& lane) {
                if ((batch >> lane.id & 1u) == 0) return;
                const std::uint32_t s = popcount32(batch & bits_below(lane.id));
                std::uint32_t e = 0;
                for (std::uint32_t before = 0; before < s; ++before) {
                    e += popcount32(shared.staged[before].bits);
                }
                for (std::uint32_t rest = shared.staged[s].bits; rest != 0; rest &= rest - 1, ++e) {
                    if (e < round || e >= round + width) continue;
                    const ScoredWindow& scored = shared.scored[e - round];
                    lane.take(launch, states, scored.keys, scored.got,
                              first_offset + lowest_bit(rest));
                }
            });
            warp.sync();
        }
        pending &= ~batch;
    }
}

// The warp's seeds over the launch's slice of offsets (see LaunchParams), each thread's record
// of `states` holding its seed's bests while it scans and its generator for the next slice when
// it is done; the candidates written once a seed's last slice is done.
template <class Lane, class Warp>
OMBRIX_HD OMBRIX_ALWAYS_INLINE void scan_warp(const ScanParams& p, const typename Lane::Job& job,
                                              const LaunchParams& launch, Warp& warp,
                                              SeedState* states, ParkedLane* parked,
                                              DeviceCandidate* candidates,
                                              std::uint32_t* counter) {
    const std::uint32_t group = Lane::group_size(p);
    const std::uint32_t groups = (launch.offset_count + group - 1) / group;
    const std::uint32_t warm = Lane::warm(p);
    // The next slice starts with value number offset_count of this one: the generator is kept
    // where the warm-up or the group that draws it starts, and stepped on to it at the end.
    const bool keeps = (launch.flags & kLastSlice) == 0;
    const std::uint32_t last_value = launch.offset_count - 1;
    const std::uint32_t save_group = last_value < warm ? groups : (last_value - warm) / group;
    const std::uint32_t save_steps =
        last_value < warm ? last_value + 1 : last_value - warm - save_group * group + 1;
    const auto keep_generator = [&](Lane& lane) { states[lane.t].rng = lane.rng; };
    for (std::uint32_t k = 0; k < launch.seeds_per_thread; ++k) {
        if (!warp.keep([&](const Lane& lane) { return lane.takes_seed(launch, k); })) return;
        warp.each([&](Lane& lane) { lane.begin(p, job, launch, k, states); });
        if (keeps && last_value < warm) warp.each(keep_generator);
        warp.each([&](Lane& lane) { lane.warm_up(p, job); });
        for (std::uint32_t g = 0; g < groups; ++g) {
            if (keeps && g == save_group) warp.each(keep_generator);
            const std::uint32_t limit = launch.offset_count - g * group;
            warp.each([&](Lane& lane) { lane.scan_group(p, job, limit); });
            // The lanes' registers wait in memory meanwhile, so the scorer need not share them
            // with the loop above: nothing of the scorer's spills into it.
            if (warp.ballot([](const Lane& lane) { return lane.bits != 0; }) != 0) {
                warp.each([&](const Lane& lane) { lane.park(parked[lane.t]); });
                score_survivors<Lane>(p, job, launch, warp, states, launch.offset_start + g * group);
                warp.each([&](Lane& lane) { lane.resume(p, job, launch, states, parked[lane.t]); });
            }
        }
        if (keeps) {
            warp.each([&](Lane& lane) {
                Xorwow next = states[lane.t].rng;
                for (std::uint32_t s = 0; s < save_steps; ++s) next.next();
                states[lane.t].rng = next;
            });
        } else {
            warp.each([&](const Lane& lane) { lane.finish(launch, k, states, candidates, counter); });
        }
    }
}

}  // namespace ombrix::compute::gpu
