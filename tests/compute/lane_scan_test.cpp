#include "compute/simd/lane_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compute/backend.h"
#include "compute/generate.h"
#include "compute/scorers.h"
#include "compute/simd/targets.h"

namespace ombrix::compute {
namespace {

using simd::LanePath;

constexpr Method kLaneMethods[] = {Method::lowest_delta_total,    Method::trend_direction,
                                   Method::delta_pattern,         Method::window_correlation,
                                   Method::sliding_window_mae,    Method::holt_winters,
                                   Method::multi_window_consensus};

struct Path {
    LanePath path;
    unsigned lanes;
    simd::GroupScanner (*scanner)(Method, const ScanParams&);
};

// The lane paths this processor can run; empty without AVX2.
std::vector<Path> runnable_paths() {
    std::vector<Path> paths;
    const LanePath widest = simd::processor_lane_path();
    if (widest == LanePath::scalar) return paths;
    paths.push_back({LanePath::avx2, 8, &simd::avx2_group_scanner});
    if (widest == LanePath::avx512)
        paths.push_back({LanePath::avx512, 16, &simd::avx512_group_scanner});
    return paths;
}

std::uint32_t pick(std::mt19937& random, std::uint32_t below) {
    return static_cast<std::uint32_t>(random() % below);
}

// A drawing the site may send unchecked: anywhere in 32 bits, at either end, just past the
// range, or half the 32-bit values away from a position (a difference of exactly −2^31).
std::uint32_t wild_drawing(std::mt19937& random, std::uint32_t range) {
    switch (pick(random, 4)) {
        case 0:
            return static_cast<std::uint32_t>(random());
        case 1:
            return pick(random, 2) == 0 ? 0u : 0xFFFF'FFFFu;
        case 2:
            return range + 1 + pick(random, 1000);
        default:
            return 0x8000'0000u + 1 + pick(random, range);
    }
}

// A job of the shapes where the lanes could go wrong: the fewest drawings, a few more (one
// consensus window), 31 (every consensus window and one drawing past them) or 64, range 1 or
// near 2^32 (or 10^9, where step sums pass 2^32 but steps fit 31 bits), winning only;
// drawings partly copied from a scanned seed so exact hits happen, in some jobs partly from
// the whole 32-bit range.
JobSpec random_job(std::mt19937& random, Method method, std::uint32_t first_seed) {
    const std::uint32_t ranges[] = {
        1, 2, 10, 49, 13'983'816, 1'000'000'000, 0x7FFF'FFFFu, 0xFFFF'FFF0u, 0xFFFF'FFFFu};
    JobSpec spec;
    spec.method = method;
    spec.max_offset = pick(random, 300);
    spec.winning_only = pick(random, 4) == 0;
    spec.keep = 1 + pick(random, 3);
    do {
        spec.range = ranges[pick(random, std::size(ranges))];
        const std::uint32_t least = std::max(1u, method_info(method).min_drawings);
        const std::uint32_t counts[] = {least, least + pick(random, 5), 31, 64,
                                        least + pick(random, 26)};
        const std::uint32_t n = counts[pick(random, std::size(counts))];
        const bool wild = pick(random, 3) == 0;
        std::vector<std::uint32_t> source;
        generate_values(first_seed + pick(random, 4), pick(random, spec.max_offset + 1), spec.range,
                        n, source);
        spec.drawings.clear();
        for (std::uint32_t j = 0; j < n; ++j) {
            if (pick(random, 3) != 0) {
                spec.drawings.push_back(source[j]);
            } else {
                spec.drawings.push_back(wild ? wild_drawing(random, spec.range)
                                             : 1 + pick(random, spec.range));
            }
        }
    } while (!unscorable_reason(method, spec.drawings).empty());
    return spec;
}

SeedBest scalar_best(const ScanParams& p, Method method, std::uint32_t seed, std::uint64_t offsets,
                     const double* thresholds) {
    SeedBest best = SeedBest::fresh();
    Xorwow rng = Xorwow::seeded(seed);
    with_scorer(method, [&](auto scorer) {
        scan_seed<decltype(scorer)>(p, rng, 0, static_cast<std::uint32_t>(offsets), thresholds,
                                    best, nullptr);
    });
    return best;
}

struct Slices {
    std::uint64_t calls = 0;
    std::uint64_t pairs = 0;
};

bool count_slice(void* context, std::uint64_t pairs) {
    auto& slices = *static_cast<Slices*>(context);
    ++slices.calls;
    slices.pairs += pairs;
    return true;
}

std::string describe(const JobSpec& spec, LanePath path) {
    return std::string(simd::lane_path_name(path)) + " " +
           std::string(method_info(spec.method).id) + " n=" + std::to_string(spec.drawings.size()) +
           " range=" + std::to_string(spec.range) +
           " offsets=" + std::to_string(spec.max_offset + 1) +
           (spec.winning_only ? " winning only" : "");
}

// Scans `count` seeds from `first` in the lanes, one slice of `slice` offsets at a time, and
// expects each seed's best key and offset per list to equal the scalar scan's. Thresholds are
// open (tight 0), at the first seed's best key (1) or just above it (2).
void expect_seed_bests_match(const Path& path, const JobSpec& spec, std::uint32_t first,
                             unsigned count, int tight, std::uint64_t slice) {
    const Method method = spec.method;
    const ScanParams p = make_scan_params(spec);
    const simd::GroupScanner scan = path.scanner(method, p);
    if (scan == nullptr) return;  // left to the scalar path for this job
    const std::uint64_t offsets = spec.max_offset + std::uint64_t{1};
    std::vector<std::uint32_t> seeds(count);
    for (unsigned l = 0; l < count; ++l) seeds[l] = first + l;

    double thresholds[kMaxLists] = {kInfinity, kInfinity, kInfinity};
    if (tight != 0) {
        const SeedBest open = scalar_best(p, method, seeds[0], offsets, thresholds);
        for (unsigned k = 0; k < kMaxLists; ++k) {
            thresholds[k] = tight == 1 ? open.best[k] : std::nextafter(open.best[k], kInfinity);
        }
    }
    std::vector<SeedBest> best(count, SeedBest::fresh());
    Slices slices;
    ASSERT_TRUE(scan(
        {p, seeds.data(), count, offsets, thresholds, best.data(), slice, &count_slice, &slices}));
    EXPECT_EQ(slices.calls, (offsets - 1) / slice) << describe(spec, path.path);
    EXPECT_EQ(slices.pairs, slices.calls * slice * count);

    const unsigned lists = method_info(method).list_count;
    for (unsigned l = 0; l < count; ++l) {
        const SeedBest want = scalar_best(p, method, seeds[l], offsets, thresholds);
        for (unsigned k = 0; k < lists; ++k) {
            SCOPED_TRACE(describe(spec, path.path) + " seed " + std::to_string(seeds[l]) +
                         " list " + std::to_string(k));
            if (std::isinf(want.best[k])) {
                EXPECT_TRUE(std::isinf(best[l].best[k]));
                continue;
            }
            EXPECT_EQ(best[l].best[k], want.best[k]);
            EXPECT_EQ(best[l].offset[k], want.offset[k]);
        }
    }
}

// Every seed's best key and offset per list from the lanes equals the scalar scan's, for
// groups that fill the lanes and groups that leave some empty, under open thresholds and under
// thresholds at the first seed's best key and just above it, where a filter's margin must
// still let that window through.
TEST(LaneScanTest, EverySeedsBestMatchesTheScalarScan) {
    const auto paths = runnable_paths();
    if (paths.empty()) GTEST_SKIP() << "this processor has no AVX2; only the scalar path runs";
    std::mt19937 random(1212);
    for (const Path& path : paths) {
        for (Method method : kLaneMethods) {
            for (int round = 0; round < 24; ++round) {
                const std::uint32_t first =
                    round % 3 == 0 ? 0xFFFF'FFFFu - path.lanes + 1 : pick(random, 1000);
                const JobSpec spec = random_job(random, method, first);
                const unsigned count = 1 + pick(random, path.lanes);
                const std::uint64_t slice =
                    1 + pick(random, static_cast<std::uint32_t>(spec.max_offset + 1));
                expect_seed_bests_match(path, spec, first, count, round % 4, slice);
            }
        }
    }
}

// A job the Sliding Window MAE lanes are built for (30 drawings, the most that leave every
// window size to the signed sums, in a lottery-sized range) over thousands of offsets, so that
// each seed's bound tightens and nearly every window is turned away before its exact sums:
// the windows that are kept must still be every seed's best.
TEST(LaneScanTest, SlidingWindowMaeKeepsEverySeedsBestOnALotteryJob) {
    const auto paths = runnable_paths();
    if (paths.empty()) GTEST_SKIP() << "this processor has no AVX2; only the scalar path runs";
    std::mt19937 random(31);
    JobSpec spec;
    spec.method = Method::sliding_window_mae;
    spec.range = 13'983'816;
    spec.max_offset = 4000;
    for (int j = 0; j < 30; ++j) spec.drawings.push_back(1 + pick(random, spec.range));
    for (const Path& path : paths) {
        for (int tight = 0; tight < 3; ++tight) {
            expect_seed_bests_match(path, spec, 500 + 100 * static_cast<std::uint32_t>(tight),
                                    path.lanes, tight, 1000);
        }
    }
}

// Lowest Delta Total at every count of drawings that the lanes unroll, with most drawings taken
// from the scanned seeds' own values so that windows with exact hits fill the second list. In
// half the jobs three drawings (0, 1 and 2^31) share a slot under every field of bits, so the
// exact hits are found through the multiplicative hash rather than through a field.
TEST(LaneScanTest, LowestDeltaTotalFindsEveryExactHitAtEveryUnrolledCount) {
    const auto paths = runnable_paths();
    if (paths.empty()) GTEST_SKIP() << "this processor has no AVX2; only the scalar path runs";
    std::mt19937 random(16);
    for (const Path& path : paths) {
        for (std::uint32_t n = 1; n <= 16; ++n) {
            for (int round = 0; round < 2; ++round) {
                JobSpec spec;
                spec.method = Method::lowest_delta_total;
                spec.range = round == 0 ? 49 : 13'983'816;
                spec.max_offset = 400;
                std::vector<std::uint32_t> source;
                generate_values(200 + pick(random, path.lanes), pick(random, 300), spec.range, n,
                                source);
                spec.drawings = source;
                if (round == 1 && n >= 3) {
                    spec.drawings[0] = 0;
                    spec.drawings[1] = 1;
                    spec.drawings[2] = 0x8000'0000u;
                }
                expect_seed_bests_match(path, spec, 200, path.lanes, round, 1 + pick(random, 400));
            }
        }
    }
}

bool stop_at_once(void*, std::uint64_t) { return false; }

TEST(LaneScanTest, AStopBetweenSlicesEndsTheScan) {
    const auto paths = runnable_paths();
    if (paths.empty()) GTEST_SKIP() << "this processor has no AVX2; only the scalar path runs";
    std::mt19937 random(7);
    const JobSpec spec = random_job(random, Method::lowest_delta_total, 0);
    const ScanParams p = make_scan_params(spec);
    const std::uint32_t seeds[1] = {3};
    const double open[kMaxLists] = {kInfinity, kInfinity, kInfinity};
    SeedBest best = SeedBest::fresh();
    for (const Path& path : paths) {
        EXPECT_FALSE(path.scanner(Method::lowest_delta_total,
                                  p)({p, seeds, 1, 100, open, &best, 10, &stop_at_once, nullptr}));
    }
}

// The whole search on the lanes ends with the scalar search's lists.
void expect_scalar_lists(const JobSpec& spec, unsigned threads) {
    auto scalar = make_cpu_backend(threads, false);
    auto lanes = make_cpu_backend(threads, true);
    scalar->detect_and_test();
    lanes->detect_and_test();
    const SearchResult want = scalar->search(spec, {});
    const SearchResult got = lanes->search(spec, {});
    ASSERT_TRUE(got.complete);
    ASSERT_EQ(got.lists.size(), want.lists.size());
    for (std::size_t k = 0; k < want.lists.size(); ++k) {
        SCOPED_TRACE(describe(spec, simd::processor_lane_path()) + " list " + std::to_string(k));
        ASSERT_EQ(got.lists[k].size(), want.lists[k].size());
        for (std::size_t i = 0; i < want.lists[k].size(); ++i) {
            EXPECT_EQ(got.lists[k][i].seed, want.lists[k][i].seed);
            EXPECT_EQ(got.lists[k][i].offset, want.lists[k][i].offset);
            EXPECT_EQ(got.lists[k][i].key, want.lists[k][i].key);
        }
    }
}

// Whole searches give the same lists on either path, up to the last seed there is.
TEST(LaneScanTest, SearchesEndWithTheScalarListsOnEveryMethod) {
    std::mt19937 random(99);
    for (Method method : kMethods) {
        JobSpec spec = random_job(random, method, 0xFFFF'FFFFu - 40);
        spec.seed_start = 0xFFFF'FFFFu - 36;  // 37 seeds: no multiple of any lane count
        spec.seed_end = 0xFFFF'FFFFu;
        spec.max_offset = 120;
        expect_scalar_lists(spec, 2);
    }
}

// Drawings far outside a small range: sums of differences that reach 2^32, and differences of
// exactly −2^31, which the lanes must neither wrap nor negate (the sanitizer build would stop).
// With room for every seed, each list must hold every seed the scalar scan scores.
TEST(LaneScanTest, DrawingsOutsideTheRangeLoseNoCandidate) {
    struct Case {
        Method method;
        std::vector<std::uint32_t> drawings;
    };
    const std::uint32_t half = 0x8000'0000u;
    const Case cases[] = {
        {Method::lowest_delta_total, {half + 11, half + 11, 1}},
        {Method::lowest_delta_total, {half + 5}},
        {Method::multi_window_consensus, {half + 5, half + 5, half + 5, half + 5, half + 5}},
        {Method::multi_window_consensus, {0xFFFF'FFFFu, 0, 0xFFFF'FFFFu, 3, half, 0xFFFF'FFF0u}},
        {Method::delta_pattern, {1, half + 5, 2, 0xFFFF'FFFFu}},
        {Method::window_correlation, {0, 0xFFFF'FFFFu, 7, half + 5}},
        {Method::trend_direction, {0xFFFF'FFFFu, 0, half + 5}},
        {Method::sliding_window_mae, {0, 70'000'000, 11, 0, 3, 0, 69'999'999}},
        {Method::holt_winters, {0xFFFF'FFFFu, 0, half + 5, 1, 0xFFFF'FFFFu}},
    };
    for (const Case& c : cases) {
        JobSpec spec;
        spec.method = c.method;
        spec.range = 10;
        spec.drawings = c.drawings;
        spec.seed_start = 0;
        spec.seed_end = 1999;
        spec.max_offset = 0;
        spec.keep = 5000;
        expect_scalar_lists(spec, 1);
    }
}

}  // namespace
}  // namespace ombrix::compute
