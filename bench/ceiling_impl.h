/*
 * Scores L consecutive seeds at once, one per lane, sliding a window of positions along and
 * summing its distances to the job's targets at each offset. Seeds are set up singly, then their
 * generator states are laid across the lanes.
 */
#pragma once
// The body of the ceiling scans, included by the file built for each instruction set.

#include <cstdint>

#include "ceiling_lanes.h"
#include "compute/simd/lanes.h"

namespace ombrix::bench {
namespace {

template <unsigned L>
std::uint32_t ceiling_scan(const compute::ScanParams& p, std::uint32_t first,
                           std::uint32_t offsets) {
    namespace simd = compute::simd;
    using U32 = typename simd::Lanes<L>::U32;
    constexpr std::uint32_t n = kCeilingDrawings;
    simd::LaneXorwow<L> rng;
    for (unsigned l = 0; l < L; ++l) {
        const compute::Xorwow x = compute::Xorwow::seeded(first + l);
        // Word k of every seed's state shares one vector, so a single next() advances all L
        // generators together.
        for (unsigned k = 0; k < 5; ++k) rng.v[k][l] = x.v[k];
        rng.d[l] = x.d;
    }
    const simd::LanePosition<L> position(p);
    U32 window[n];
    for (std::uint32_t j = 1; j < n; ++j) window[j] = position(rng.next());
    U32 best = simd::splat<U32>(~0u);
    U32 best_offset{};
    for (std::uint32_t offset = 0; offset < offsets; ++offset) {
#pragma GCC unroll 16
        for (std::uint32_t j = 0; j + 1 < n; ++j) window[j] = window[j + 1];
        window[n - 1] = position(rng.next());
        U32 sum{};
#pragma GCC unroll 16
        for (std::uint32_t j = 0; j < n; ++j) {
            sum += simd::distance<true>(window[j], simd::splat<U32>(p.targets[j]));
        }
        // The comparison gives a mask per lane, so each seed updates its own best and offset
        // independently; ties keep the earlier offset.
        const auto better = sum < best;
        best = better ? sum : best;
        best_offset = better ? simd::splat<U32>(offset) : best_offset;
    }
    std::uint32_t kept = 0;
    for (unsigned l = 0; l < L; ++l) kept ^= best[l] + best_offset[l];
    return kept;
}

}  // namespace
}  // namespace ombrix::bench
