#pragma once
// The body of the probes in lane_probe.h, included by the file built for each instruction set.

#include <cstddef>
#include <cstdint>

#include "compute/simd/lanes.h"

namespace ombrix::compute::testing {
namespace {

template <unsigned L>
void lane_positions(std::uint32_t range, const std::uint32_t* x, std::uint32_t* out,
                    std::size_t count) {
    using U32 = typename simd::Lanes<L>::U32;
    ScanParams p{};
    p.range = range;
    const simd::LanePosition<L> position(p);
    for (std::size_t i = 0; i < count; i += L) {
        U32 in{};
        for (unsigned l = 0; l < L && i + l < count; ++l) in[l] = x[i + l];
        const U32 got = position.form == simd::Quotient::rounded_up
                            ? position.template at<simd::Quotient::rounded_up>(in)
                            : position.template at<simd::Quotient::rounded_down>(in);
        for (unsigned l = 0; l < L && i + l < count; ++l) out[i + l] = got[l];
    }
}

// The window queued in every lane, two offsets past a first whose window starts at ring
// place 3, and once more in only the first three lanes: 1 when the screen keeps every entry
// both times, 0 when it keeps none, −1 otherwise.
template <unsigned L>
int screened(const simd::Filter<L, HoltWinters>& filter, const typename simd::Lanes<L>::U32* window,
             std::uint32_t count) {
    typename simd::Lanes<L>::U32 ring[128] = {};
    for (std::uint32_t j = 0; j < count; ++j) ring[5 + j] = window[j];
    std::uint32_t entries[2 * L] = {};
    const auto queue = [&](unsigned lanes) {
        // The offset sits above five bits of lane number, so offset 2 in lane 3 is 67. Refilling
        // the entries on each call keeps the second screening independent of what the first left
        // in them.
        for (unsigned l = 0; l < lanes; ++l) entries[l] = (2u << 5) | l;
        return filter.screen(ring, 3, entries, lanes);
    };
    const unsigned all = queue(L);
    const unsigned three = queue(3);
    if (all == L && three == 3) return 1;
    return all == 0 && three == 0 ? 0 : -1;
}

template <unsigned L>
HoltWintersVerdict lane_holt_winters(const ScanParams& p, const std::uint32_t* g, double bound) {
    using U32 = typename simd::Lanes<L>::U32;
    U32 window[64] = {};
    for (std::uint32_t j = 0; j < p.count; ++j) window[j] = simd::splat<U32>(g[j]);
    simd::Filter<L, HoltWinters> filter(p);
    for (unsigned l = 0; l < L; ++l) filter.set(p, l, &bound);
    const simd::LaneWindow<L> w{.g = window, .newest = window[p.count - 1]};
    std::uint32_t slots[simd::Filter<L, HoltWinters>::kSlots];
    return {(filter.pass(p, w) & 1u) != 0, p.count > 4 && filter.near_pairs(window, 0, slots) != 0,
            filter.confirm(window, 0), screened(filter, window, p.count)};
}

template <unsigned L>
SlidingWindowMaeVerdict lane_sliding_window_mae(const ScanParams& p, const std::uint32_t* g,
                                                const double* bounds) {
    using U32 = typename simd::Lanes<L>::U32;
    U32 window[65] = {};
    U32 prefix[65] = {};
    U32 next_prefix[65] = {};
    for (std::uint32_t j = 0; j <= p.count; ++j) window[j] = simd::splat<U32>(g[j]);
    for (std::uint32_t j = 0; j < p.count; ++j) {
        prefix[j + 1] = prefix[j] + window[j];
        next_prefix[j + 1] = next_prefix[j] + window[j + 1];
    }
    simd::Filter<L, SlidingWindowMae> filter(p);
    for (unsigned l = 0; l < L; ++l) filter.set(p, l, bounds);
    const simd::LaneWindow<L> w{.g = window, .prefix = prefix, .newest = window[p.count - 1]};
    const simd::LaneWindow<L> next_w{
        .g = window + 1, .prefix = next_prefix, .newest = window[p.count]};
    unsigned next = 0;
    const unsigned now = filter.signed_sums_open(p, w, next);
    const bool passed = (filter.pass(p, w) & 1u) != 0;
    return {(now & 1u) != 0, (next & 1u) != 0, passed, (filter.pass(p, next_w) & 1u) != 0};
}

}  // namespace
}  // namespace ombrix::compute::testing
