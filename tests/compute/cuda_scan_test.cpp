// The scan kernels' own code, filter and warp pass, on the emulated device against the
// processor's per-seed scan: every method, every count of drawings, numbers from the whole
// 32-bit range, winning-only jobs, whole and sliced launches, bounds that cut into the keys.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "compute/cuda/launch.h"
#include "compute/cuda/scan_forms.h"
#include "compute/generate.h"
#include "compute/job_spec.h"
#include "compute/scan.h"
#include "compute/scan_params.h"
#include "compute/scorers.h"
#include "emulated_cuda.h"
#include "random_jobs.h"

namespace ombrix::compute {
namespace {

using testing::pick;

// Fewer seeds than a warp has lanes, so even with one seed per thread each launch leaves lanes
// with no seed to scan.
constexpr std::uint32_t kSeeds = 12;

// A job of n drawings: narrow ones lie in small ranges and within them, wide ones anywhere in
// 32 bits; some are copied from a seed's stream so that exact hits happen.
JobSpec job_of(std::mt19937& random, Method method, std::uint32_t n, bool wide) {
    const std::uint32_t narrow_ranges[] = {3, 49, 1000, 13'983'816};
    const std::uint32_t wide_ranges[] = {10, 2'147'483'659u, 4'294'967'295u};
    JobSpec spec;
    spec.method = method;
    // Each attempt redraws the range and the numbers together, until the method has no reason to
    // refuse the drawings. The last argument of each pick must match the length of the array it
    // indexes.
    for (;;) {
        spec.range = wide ? wide_ranges[pick(random, 3)] : narrow_ranges[pick(random, 4)];
        std::vector<std::uint32_t> source;
        generate_values(pick(random, kSeeds), pick(random, 40), spec.range, n, source);
        spec.drawings.clear();
        for (std::uint32_t j = 0; j < n; ++j) {
            const unsigned kind = pick(random, 3);
            if (kind == 0) {
                spec.drawings.push_back(source[j]);
            } else if (kind == 1 || !wide) {
                spec.drawings.push_back(1 + pick(random, spec.range));
            } else {
                // Unlike the other two kinds, this may be 0 or lie past the range, numbers that no
                // position of a stream holds.
                spec.drawings.push_back(static_cast<std::uint32_t>(random()));
            }
        }
        if (unscorable_reason(method, spec.drawings).empty()) break;
    }
    spec.seed_start = pick(random, 1000);
    // Both ends are inclusive: a start of 500 ends at 511, which makes twelve seeds.
    spec.seed_end = spec.seed_start + kSeeds - 1;
    spec.max_offset = 40 + pick(random, 60);
    spec.winning_only = pick(random, 3) == 0;
    spec.keep = 1000;
    return spec;
}

// Every seed's best per list by the processor's scan, under the thresholds.
template <class M>
std::vector<SeedBest> processor_bests(const JobSpec& spec, const ScanParams& p,
                                      const double* thresholds) {
    std::vector<SeedBest> out;
    for (std::uint32_t s = 0; s < kSeeds; ++s) {
        // Generator and bests start afresh for each seed, so a seed's result does not depend on
        // those before it.
        Xorwow rng = Xorwow::seeded(spec.seed_start + s);
        SeedBest best = SeedBest::fresh();
        // max_offset is itself scanned, hence the + 1: a max_offset of 40 gives 41 offsets, 0 to
        // 40.
        scan_seed<M>(p, rng, 0, spec.max_offset + 1, thresholds, best, nullptr);
        out.push_back(best);
    }
    return out;
}

// Thresholds from the seeds' own unbounded bests: open, at a middling best, at the least one
// (a key equal to it no longer passes), or just above it.
std::vector<double> thresholds_for(std::mt19937& random, const std::vector<SeedBest>& open,
                                   unsigned lists) {
    // Sized for kMaxLists whatever the method, because device_candidates copies that many; the
    // entries past the method's own lists stay 0.
    std::vector<double> out(kMaxLists, 0.0);
    for (unsigned k = 0; k < lists; ++k) {
        std::vector<double> keys;
        for (const SeedBest& b : open) {
            // A seed that found nothing for a list still holds infinity there and would distort
            // the middle and least values.
            if (b.best[k] < kInfinity) keys.push_back(b.best[k]);
        }
        std::sort(keys.begin(), keys.end());
        out[k] = kInfinity;
        if (keys.empty()) continue;
        // With keys 2, 5 and 9 the choices are infinity (all pass), 5 (only 2 passes), 2 (none
        // passes) and the next double above 2 (only 2 passes). A list without keys keeps infinity.
        const double choices[] = {kInfinity, keys[keys.size() / 2], keys.front(),
                                  std::nextafter(keys.front(), kInfinity)};
        out[k] = choices[pick(random, 4)];
    }
    return out;
}

std::vector<testing::EmulatedGpu> one_gpu() {
    std::vector<testing::EmulatedGpu> gpus(1);
    gpus[0].properties = testing::rtx_properties(1);
    return gpus;
}

using Found = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, double>;  // list, seed, offset, key

// The job on the emulated device in launches of the given shape, the candidates returned.
std::vector<Found> device_candidates(const JobSpec& spec, const ScanParams& p,
                                     const double* thresholds, std::uint32_t seeds_per_thread,
                                     std::uint32_t slice) {
    // A new device for each call, so nothing carries over from one launch shape to the next.
    testing::EmulatedCuda gpu(one_gpu());
    ScanGeometry geometry;
    // The block size belongs to the lane form chosen for this method and these parameters, so it
    // has to be asked for before the blocks are counted.
    EXPECT_EQ(gpu.scan_geometry(spec.method, p, geometry), kCudaSuccess);
    const std::uint32_t offsets = spec.max_offset + 1;
    const bool sliced = slice < offsets;
    // There is one SeedState per thread, and it has to carry a seed from one slice to the next, so
    // sliced launches give each thread a single seed.
    const std::uint32_t per_thread = sliced ? 1 : seeds_per_thread;
    // Rounded up so that no seed is left out: 12 seeds at 3 per thread give (12 + 2) / 3 = 4
    // threads.
    const std::uint32_t threads = (kSeeds + per_thread - 1) / per_thread;
    std::vector<SeedState> states(threads);
    std::vector<ParkedLane> parked(threads);
    // One slot for each seed and list, 36 in all. The loop that reads the candidates back relies
    // on the counter staying within this.
    std::vector<DeviceCandidate> candidates(3 * kSeeds);
    // States, parked lanes and counter live outside the slice loop: later slices take up the
    // states of earlier ones, and the counter is not reset between them.
    std::uint32_t counter = 0;
    LaunchParams launch{};
    launch.seed_start = spec.seed_start;
    launch.seeds_per_thread = per_thread;
    launch.threads = threads;
    launch.seed_count = kSeeds;
    launch.capacity = static_cast<std::uint32_t>(candidates.size());
    std::copy(thresholds, thresholds + kMaxLists, launch.thresholds);
    const std::uint32_t blocks = (threads + geometry.block_size - 1) / geometry.block_size;
    // With 41 offsets and slices of 20 the launches start at 0, 20 and 40 and take 20, 20 and 1
    // offsets. A slice equal to all the offsets makes a single launch.
    for (std::uint32_t start = 0; start < offsets; start += slice) {
        launch.offset_start = start;
        launch.offset_count = std::min(slice, offsets - start);
        // A whole launch carries both flags, a middle slice neither.
        launch.flags = (start == 0 ? kFirstSlice : 0u) |
                       (start + launch.offset_count == offsets ? kLastSlice : 0u);
        EXPECT_EQ(gpu.launch_scan(spec.method, blocks, p, launch, states.data(), parked.data(),
                                  candidates.data(), &counter),
                  kCudaSuccess);
    }
    std::vector<Found> out;
    for (std::uint32_t i = 0; i < counter; ++i) {
        const DeviceCandidate& c = candidates[i];
        out.emplace_back(c.list, c.seed, c.offset, c.key);
    }
    // The order in which lanes report candidates is no part of the result, so both sides are
    // sorted by list, seed, offset and key before they are compared.
    std::sort(out.begin(), out.end());
    return out;
}

// Scans on the processor twice, first unbounded to find thresholds that cut into the keys, then
// under those thresholds for the expected candidates. The device must return the same set in both
// launch shapes, with keys equal as doubles and no tolerance.
template <class M>
void expect_processor_bests(std::mt19937& random, const JobSpec& spec, const std::string& what) {
    const ScanParams p = make_scan_params(spec);
    const double open[kMaxLists] = {kInfinity, kInfinity, kInfinity};
    const std::vector<double> thresholds =
        thresholds_for(random, processor_bests<M>(spec, p, open), M::kLists);
    std::vector<Found> expected;
    const std::vector<SeedBest> bests = processor_bests<M>(spec, p, thresholds.data());
    for (std::uint32_t s = 0; s < kSeeds; ++s) {
        for (std::uint32_t k = 0; k < M::kLists; ++k) {
            // A strict comparison: a list whose best only equals its threshold must yield no
            // candidate.
            if (bests[s].best[k] < thresholds[k]) {
                expected.emplace_back(k, spec.seed_start + s, bests[s].offset[k], bests[s].best[k]);
            }
        }
    }
    std::sort(expected.begin(), expected.end());
    const std::uint32_t offsets = spec.max_offset + 1;
    const std::uint32_t whole_per_thread = 1 + pick(random, 3);
    // At most half the offsets, so the job always takes at least two launches and seeds really are
    // carried across a slice boundary.
    const std::uint32_t slice = 1 + pick(random, offsets / 2);
    EXPECT_EQ(device_candidates(spec, p, thresholds.data(), whole_per_thread, offsets), expected)
        << what << ", whole launches of " << whole_per_thread << " seeds per thread";
    EXPECT_EQ(device_candidates(spec, p, thresholds.data(), 1, slice), expected)
        << what << ", slices of " << slice;
}

// The fixed random seed makes the engine repeat its numbers in each run; the message names method,
// count and range, so a failing job can be found again.
TEST(CudaScanTest, EveryMethodAndCountGivesTheProcessorsBests) {
    std::mt19937 random(32);
    for (const Method method : kMethods) {
        for (std::uint32_t n = method_info(method).min_drawings; n <= kMaxSetSize; ++n) {
            for (const bool wide : {false, true}) {
                const JobSpec spec = job_of(random, method, n, wide);
                const std::string what = std::string(method_info(method).id) + ", " +
                                         std::to_string(n) + " drawings, range " +
                                         std::to_string(spec.range) +
                                         (spec.winning_only ? ", winning only" : "");
                // The scorer object only carries its type into the template; its value is not
                // used.
                with_scorer(method, [&](auto scorer) {
                    expect_processor_bests<decltype(scorer)>(random, spec, what);
                });
            }
        }
    }
}

// The register forms serve the jobs of up to 32 drawings whose numbers their arithmetic holds;
// rings of 32 or 64 values everything else.
TEST(CudaScanTest, JobsGoToTheFormThatHoldsThem) {
    struct Case {
        Method method;
        std::uint32_t count;
        std::uint32_t range;
        std::uint32_t ring;  // 0: the window in registers
    };
    // The counts 32 and 33 straddle the register limit. Ten drawings over the full 32-bit range
    // need a ring although their count would fit, and 33 drawings need one although a range of 49
    // is small.
    const Case cases[] = {
        {Method::lowest_delta_total, 10, 13'983'816, 0},
        {Method::lowest_delta_total, 16, 13'983'816, 0},
        {Method::lowest_delta_total, 32, 13'983'816, 0},
        {Method::lowest_delta_total, 33, 13'983'816, 64},
        {Method::lowest_delta_total, 10, 4'294'967'295u, 32},
        {Method::sliding_window_mae, 16, 13'983'816, 0},
        {Method::sliding_window_mae, 16, 2'147'483'659u, 32},
        {Method::holt_winters, 33, 49, 64},
    };
    for (const Case& c : cases) {
        JobSpec spec;
        spec.method = c.method;
        spec.range = c.range;
        for (std::uint32_t j = 0; j < c.count; ++j) spec.drawings.push_back(7 + j);
        // The lambda receives a tag whose type member is the chosen lane, so the choice is checked
        // without running a scan.
        const std::uint32_t ring = gpu::with_scan_lane(c.method, make_scan_params(spec), [](auto lane) {
            return decltype(lane)::type::kRingSlots;
        });
        EXPECT_EQ(ring, c.ring) << method_info(c.method).id << " " << c.count << " " << c.range;
    }
    // No register form is built below a method's fewest drawings.
    for (const Method method : kMethods) {
        with_scorer(method, [&](auto scorer) {
            EXPECT_EQ(gpu::least_drawings<decltype(scorer)>(), method_info(method).min_drawings)
                << method_info(method).id;
        });
    }
}

}  // namespace
}  // namespace ombrix::compute
