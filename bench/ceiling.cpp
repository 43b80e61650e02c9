/*
 * Turns a lane path into a rate: the two public functions pick the scan that matches the path, and
 * rate_of builds the job once, then lets best_rate call that scan repeatedly on new seeds. The
 * scalar scans here share one signature with the lane scans, so a plain function pointer covers
 * them all. The job is checked before any timing starts, on the scalar path too, and
 * std::logic_error is thrown if the lane arithmetic could not hold it.
 */
#include "ceiling.h"

#include <cstdint>
#include <stdexcept>

#include "best_rate.h"
#include "ceiling_lanes.h"
#include "compute/scan_params.h"
#include "compute/window.h"
#include "compute/xorwow.h"
#include "standard_jobs.h"

namespace ombrix::bench {
namespace {

using compute::simd::LanePath;
using Scan = std::uint32_t (*)(const compute::ScanParams&, std::uint32_t, std::uint32_t);

// Must stay a multiple of the 10 drawings, because the lane ceiling scans whole turns of 10
// windows: 100,000 makes 10,000 turns with none left over, so the pairs credited are the pairs
// scanned.
constexpr std::uint32_t kOffsetsPerCall = 100'000;

// The same scan one seed at a time, for processors without AVX2.
std::uint32_t scalar_ceiling_scan(const compute::ScanParams& p, std::uint32_t seed,
                                  std::uint32_t offsets) {
    constexpr std::uint32_t n = kCeilingDrawings;
    compute::Xorwow rng = compute::Xorwow::seeded(seed);
    std::uint32_t window[n];
    // Fills places 1 to 9 only: the first pass below shifts them down before it reads place 0,
    // then adds the tenth value to complete the window of offset 0.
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
        // The offset is chosen before `best` changes, since both lines compare with the old least
        // sum; on a tie the earlier offset stays.
        best_offset = sum < best ? offset : best_offset;
        best = sum < best ? sum : best;
    }
    return best + best_offset;
}

std::uint32_t scalar_generation(const compute::ScanParams& p, std::uint32_t seed,
                                std::uint32_t count) {
    compute::Xorwow rng = compute::Xorwow::seeded(seed);
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        kept ^= compute::fast_position(rng.next(), p.range_magic, p.range);
    }
    return kept;
}

// The lane ceilings take positions from 0 against the drawings less 1 and compare their sums
// signed: every drawing must be at least 1, and twice the sum of the largest terms below 2^31.
compute::ScanParams ceiling_job() {
    const compute::ScanParams p =
        compute::make_scan_params(standard_job(compute::Method::lowest_delta_total, 0, 0));
    std::uint64_t most = 0;
    for (std::uint32_t j = 0; j < kCeilingDrawings; ++j) {
        if (p.targets[j] == 0) throw std::logic_error("the ceiling's drawings must be positive");
        most += p.targets[j] > p.range ? p.targets[j] : p.range;
    }
    // With no drawing above the range, ten terms pass up to a range of 107,374,182, as 20 ×
    // 107,374,182 is just below 2^31.
    if (2 * most >= 0x8000'0000u) throw std::logic_error("the ceiling's sums must fit 31 bits");
    return p;
}

unsigned lanes_of(LanePath path) {
    return path == LanePath::avx512 ? 16 : (path == LanePath::avx2 ? 8 : 1);
}

double rate_of(Scan scan, LanePath path, double seconds, unsigned slices) {
    const compute::ScanParams p = ceiling_job();
    const unsigned lanes = lanes_of(path);
    volatile std::uint32_t sink = 0;
    std::uint32_t first = 0;
    return best_rate(seconds, slices, [&] {
        sink = sink ^ scan(p, first, kOffsetsPerCall);
        // Moves past the seeds just scanned: 8 lanes take seeds 0 to 7, then 8 to 15, each call
        // counting 800,000 pairs.
        first += lanes;
        return std::uint64_t{lanes} * kOffsetsPerCall;
    });
}

}  // namespace

double ceiling_rate(LanePath path, double seconds, unsigned slices) {
    const Scan scan = path == LanePath::avx512
                          ? &avx512_ceiling_scan
                          : (path == LanePath::avx2 ? &avx2_ceiling_scan : &scalar_ceiling_scan);
    return rate_of(scan, path, seconds, slices);
}

double generation_rate(LanePath path, double seconds, unsigned slices) {
    const Scan scan = path == LanePath::avx512
                          ? &avx512_generation
                          : (path == LanePath::avx2 ? &avx2_generation : &scalar_generation);
    return rate_of(scan, path, seconds, slices);
}

}  // namespace ombrix::bench
