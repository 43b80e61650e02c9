#pragma once
// The body of the yardsticks, included by the file built for each instruction set.
//
// The ceiling is the least a scan of these lanes can do: every value generated and taken to
// its position, all ten differences of every window summed, the least sum of each seed kept
// with its offset. Each part in its cheapest form:
// - the sum as Σ|g − d| = 2 Σ max(g, d) − Σ g − Σ d: a max and an add per term where the
//   difference takes three; Σ g carried from each window to the next by an add and a
//   subtract, and Σ d, the same in every window, left out;
// - positions from 0 against the drawings less 1 (all drawings are at least 1 here), which
//   leaves out the + 1 of every position, and the job's own form of quotient;
// - the window in registers, the loop unrolled once per drawing so that each value keeps its
//   register while it is in the window, and the drawings read from memory where each use
//   takes them, so that they hold no register;
// - the least sums tested once per window, and updated in a branch only a lane that finds a
//   lesser one takes (a few dozen times in a seed's 100,000 windows).
// The sums stay below 2^31 on these jobs (ceiling.cpp checks), so a signed compare takes them.

#include <cstdint>
#include <utility>

#include "ceiling_lanes.h"
#include "compute/simd/lane_generator.h"

namespace ombrix::bench {
namespace {

namespace simd = compute::simd;

template <unsigned L>
simd::LaneXorwow<L> seeded_lanes(std::uint32_t first) {
    simd::LaneXorwow<L> rng;
    for (unsigned l = 0; l < L; ++l) {
        const compute::Xorwow x = compute::Xorwow::seeded(first + l);
        for (unsigned k = 0; k < 5; ++k) rng.v[k][l] = x.v[k];
        rng.d[l] = x.d;
    }
    return rng;
}

template <unsigned L, simd::Quotient kForm, std::uint32_t... kPlace>
std::uint32_t ceiling_scan(const compute::ScanParams& p, std::uint32_t first, std::uint32_t count,
                           std::integer_sequence<std::uint32_t, kPlace...>) {
    using U32 = typename simd::Lanes<L>::U32;
    using I32 = typename simd::Lanes<L>::I32;
    constexpr std::uint32_t n = kCeilingDrawings;
    simd::LaneXorwow<L> rng = seeded_lanes<L>(first);
    const simd::LanePosition<L> position(p);
    // The drawings less 1, then the Weyl step once and twice.
    std::uint32_t drawn[n + 2];
    for (std::uint32_t j = 0; j < n; ++j) drawn[j] = p.targets[j] - 1;
    drawn[n] = compute::Xorwow::kWeylStep;
    drawn[n + 1] = 2 * compute::Xorwow::kWeylStep;
    U32 window[n] = {};
    U32 total{};
    for (std::uint32_t j = 1; j < n; ++j) {
        window[j] = position.template remainder<kForm>(rng.next());
        total += window[j];
    }
    I32 best = simd::splat<I32>(0x7FFF'FFFF);
    I32 best_offset{};
    // The windows of `offset` and the next once their newest values replace the oldest two, at
    // places `oldest` and the next.
    const auto scan_windows = [&](std::uint32_t offset,
                                  std::uint32_t oldest) OMBRIX_LAMBDA_ALWAYS_INLINE {
        const std::uint32_t* d = drawn;
        asm("" : "+r"(d));
        U32 second;
        const U32 newer = rng.next_two(simd::splat<U32>(d[n]), simd::splat<U32>(d[n + 1]), second);
        const U32 values[2] = {position.template remainder<kForm>(newer),
                               position.template remainder<kForm>(second)};
        for (std::uint32_t k = 0; k < 2; ++k) {
            const std::uint32_t at = (oldest + k) % n;
            total += values[k] - window[at];
            window[at] = values[k];
            U32 most[n];
            for (std::uint32_t j = 0; j < n; ++j) {
                most[j] = simd::larger(window[(at + 1 + j) % n], simd::splat<U32>(d[j]));
            }
            const U32 half = ((most[0] + most[1]) + (most[2] + most[3])) +
                             ((most[4] + most[5]) + (most[6] + most[7])) + (most[8] + most[9]);
            const auto sum = reinterpret_cast<I32>(half + half - total);
            if (simd::below_bits(sum, best) != 0) [[unlikely]] {
                const auto less = sum < best;
                best = less ? sum : best;
                best_offset =
                    less ? simd::splat<I32>(static_cast<std::int32_t>(offset + k)) : best_offset;
            }
        }
    };
    static_assert(sizeof...(kPlace) * 2 == n);
    for (std::uint32_t offset = 0; offset + n <= count; offset += n) {
        (scan_windows(offset + 2 * kPlace, 2 * kPlace), ...);
    }
    std::uint32_t kept = 0;
    for (unsigned l = 0; l < L; ++l) {
        kept ^= static_cast<std::uint32_t>(best[l]) + static_cast<std::uint32_t>(best_offset[l]);
    }
    return kept;
}

template <unsigned L>
std::uint32_t ceiling_scan(const compute::ScanParams& p, std::uint32_t first, std::uint32_t count) {
    const auto places = std::make_integer_sequence<std::uint32_t, kCeilingDrawings / 2>{};
    return simd::LanePosition<L>(p).form == simd::Quotient::rounded_up
               ? ceiling_scan<L, simd::Quotient::rounded_up>(p, first, count, places)
               : ceiling_scan<L, simd::Quotient::rounded_down>(p, first, count, places);
}

template <unsigned L, simd::Quotient kForm>
std::uint32_t generation(const compute::ScanParams& p, std::uint32_t first, std::uint32_t count) {
    using U32 = typename simd::Lanes<L>::U32;
    simd::LaneXorwow<L> rng = seeded_lanes<L>(first);
    const simd::LanePosition<L> position(p);
    U32 kept{};
#pragma GCC unroll 5
    for (std::uint32_t i = 0; i < count; ++i)
        kept ^= position.template remainder<kForm>(rng.next());
    std::uint32_t folded = 0;
    for (unsigned l = 0; l < L; ++l) folded ^= kept[l];
    return folded;
}

template <unsigned L>
std::uint32_t generation(const compute::ScanParams& p, std::uint32_t first, std::uint32_t count) {
    return simd::LanePosition<L>(p).form == simd::Quotient::rounded_up
               ? generation<L, simd::Quotient::rounded_up>(p, first, count)
               : generation<L, simd::Quotient::rounded_down>(p, first, count);
}

}  // namespace
}  // namespace ombrix::bench
