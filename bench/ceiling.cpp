/*
 * Measures how many pairs of seed and offset a branch-free scan gets through on one lane path.
 * ceiling_rate picks the scan function and its lane count together, then has best_rate call it
 * repeatedly, moving on to new seeds each time.
 */
#include "ceiling.h"

#include <cstdint>

#include "best_rate.h"
#include "ceiling_lanes.h"
#include "compute/scan_params.h"
#include "compute/window.h"
#include "compute/xorwow.h"
#include "standard_jobs.h"

namespace ombrix::bench {
namespace {

using compute::simd::LanePath;

constexpr std::uint32_t kOffsetsPerCall = 100'000;

// The same scan one seed at a time, for processors without AVX2.
std::uint32_t scalar_ceiling_scan(const compute::ScanParams& p, std::uint32_t seed,
                                  std::uint32_t offsets) {
    constexpr std::uint32_t n = kCeilingDrawings;
    compute::Xorwow rng = compute::Xorwow::seeded(seed);
    std::uint32_t window[n];
    // Slot 0 stays unset because the offset loop shifts the window before reading it, which moves
    // these nine values to slots 0 to 8.
    for (std::uint32_t j = 1; j < n; ++j) {
        window[j] = compute::fast_position(rng.next(), p.range_magic, p.range);
    }
    std::uint32_t best = ~0u;
    std::uint32_t best_offset = 0;
    for (std::uint32_t offset = 0; offset < offsets; ++offset) {
        for (std::uint32_t j = 0; j + 1 < n; ++j) window[j] = window[j + 1];
        window[n - 1] = compute::fast_position(rng.next(), p.range_magic, p.range);
        std::uint32_t sum = 0;
        for (std::uint32_t j = 0; j < n; ++j) sum += compute::abs_diff(window[j], p.targets[j]);
        // This line must come before the update of best, since both compare with the old best;
        // ties keep the earlier offset.
        best_offset = sum < best ? offset : best_offset;
        best = sum < best ? sum : best;
    }
    return best + best_offset;
}

}  // namespace

double ceiling_rate(LanePath path, double seconds, unsigned slices) {
    const compute::ScanParams p =
        compute::make_scan_params(standard_job(compute::Method::lowest_delta_total, 0, 0));
    const std::uint32_t lanes = path == LanePath::avx512 ? 16 : (path == LanePath::avx2 ? 8 : 1);
    const auto scan = path == LanePath::avx512
                          ? &avx512_ceiling_scan
                          : (path == LanePath::avx2 ? &avx2_ceiling_scan : &scalar_ceiling_scan);
    // Volatile accesses must be carried out, so the scans' answers stay in use.
    volatile std::uint32_t sink = 0;
    std::uint32_t first = 0;
    return best_rate(seconds, slices, [&] {
        sink = sink ^ scan(p, first, kOffsetsPerCall);
        // With 8 lanes the calls start at seeds 0, 8, 16 and each counts 800,000 pairs.
        first += lanes;
        return std::uint64_t{lanes} * kOffsetsPerCall;
    });
}

}  // namespace ombrix::bench
