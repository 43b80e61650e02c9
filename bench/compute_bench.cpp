// Per-core rates of the engine beside two reference loops that bound what one core can do:
// generating positions alone, and the plainest scan (10 drawings, sum of absolute
// differences, early exit at the seed's best); then every lane path this processor runs, its
// ceiling scan and its generation alone first (see ceiling.h), and each method it covers with
// its share of both, so the AVX2 path is measured on a processor with AVX-512 too. Also times
// re-scoring 3,000 candidates at offsets near 100,000,000. Usage: compute_bench [seconds per
// measurement, default 2] [method id: only that method]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "best_rate.h"
#include "ceiling.h"
#include "compute/recompute.h"
#include "compute/scan.h"
#include "compute/scorers.h"
#include "compute/simd/lane_scan.h"
#include "compute/simd/targets.h"
#include "standard_jobs.h"

namespace {

using namespace ombrix::compute;
using Clock = std::chrono::steady_clock;

// Windows scanned per seed in one timed step, and the amount each scalar loop reports back; a lane
// group reports this many for each of its lanes.
constexpr std::uint32_t kOffsets = 1'000'000;

// Every rate is the best of this many equal slices of its time (see best_rate.h).
constexpr unsigned kSlices = 8;

// Runs `seed_loop` on seeds 0, 1, 2 … for `seconds` of processor time; answers values or
// offsets per processor second.
double rate(double seconds, const std::function<std::uint64_t(std::uint32_t)>& seed_loop) {
    // Lives outside the step and is captured by reference, so the count runs on across slices and
    // each step gets the next seed.
    std::uint32_t seed = 0;
    return ombrix::bench::best_rate(seconds, kSlices, [&] { return seed_loop(seed++); });
}

// Results are stored here because a volatile write must be carried out, which keeps the compiler
// from dropping the loops that lead to it.
volatile std::uint64_t g_sink;

// XORs the positions together so that each one affects the stored result, at the cost of a single
// cheap operation per value.
std::uint64_t generate_only(const ScanParams& p, std::uint32_t seed) {
    Xorwow rng = Xorwow::seeded(seed);
    std::uint32_t acc = 0;
    for (std::uint32_t i = 0; i < kOffsets; ++i)
        acc ^= fast_position(rng.next(), p.range_magic, p.range);
    g_sink = acc;
    return kOffsets;
}

// Keeps the last 16 values in a doubled ring, so a window is always 10 adjacent entries and needs
// no wrapping index. Each value goes to slot i & 15 and again 16 higher. At i = 20 the value lands
// in slots 4 and 20, and the window starts at (20 − 9) & 15 = 11 and reads slots 11 to 20.
std::uint64_t minimal_scan(const ScanParams& p, std::uint32_t seed) {
    constexpr std::uint32_t n = 10;
    Xorwow rng = Xorwow::seeded(seed);
    std::uint32_t ring[32];
    std::uint64_t best = ~std::uint64_t{0};
    std::uint32_t best_offset = 0;
    // The 9 extra values complete the first window: windows begin at i = 9, so exactly kOffsets of
    // them are scored.
    for (std::uint32_t i = 0; i < kOffsets + n - 1; ++i) {
        const std::uint32_t v = fast_position(rng.next(), p.range_magic, p.range);
        ring[i & 15] = v;
        ring[(i & 15) + 16] = v;
        if (i < n - 1) continue;
        const std::uint32_t* g = ring + ((i - (n - 1)) & 15);
        std::uint64_t sum = 0;
        std::uint32_t j = n;
        // Sums from the newest value back to the oldest. The terms are never negative, so once the
        // sum reaches `best` this window cannot win; the test after the loop then fails too, and a
        // tie keeps the earlier offset.
        while (j-- > 0) {
            sum += g[j] > p.targets[j] ? g[j] - p.targets[j] : p.targets[j] - g[j];
            if (sum >= best) break;
        }
        if (sum < best) {
            best = sum;
            best_offset = i - (n - 1);
        }
    }
    g_sink = best + best_offset;
    return kOffsets;
}

// M is a scorer type fixed at compile time, so each method is timed in its own instantiation of
// scan_seed. Each call starts from a freshly seeded generator and a fresh best, so nothing found
// on one seed carries over to the next.
template <class M>
std::uint64_t engine_scan(const ScanParams& p, std::uint32_t seed) {
    Xorwow rng = Xorwow::seeded(seed);
    SeedBest best = SeedBest::fresh();
    const double open[kMaxLists] = {kInfinity, kInfinity, kInfinity};
    scan_seed<M, TableMembership>(p, rng, 0, kOffsets, open, best, nullptr);
    g_sink = best.offset[0];
    return kOffsets;
}

// Callback handed to the group scanner by lane_scan; it ignores its arguments and answers true
// every time, so it never asks for an early end.
bool keep_scanning(void*, std::uint64_t) { return true; }

// One group of seeds seed … seed + lanes − 1 over every offset on a lane path.
std::uint64_t lane_scan(const ScanParams& p, simd::GroupScanner scan, unsigned lanes,
                        std::uint32_t seed) {
    std::uint32_t seeds[simd::kMostLanes];
    // `seed` counts groups here, not seeds: with 8 lanes, group 3 covers seeds 24 to 31, so
    // consecutive groups neither overlap nor leave gaps.
    for (unsigned l = 0; l < lanes; ++l) seeds[l] = seed * lanes + l;
    std::vector<SeedBest> best(lanes, SeedBest::fresh());
    const double open[kMaxLists] = {kInfinity, kInfinity, kInfinity};
    scan({p, seeds, lanes, kOffsets, open, best.data(), kOffsets, &keep_scanning, nullptr});
    g_sink = best[0].offset[0];
    return std::uint64_t{kOffsets} * lanes;
}

// Measures each lane path in turn, yardsticks first because every method's line divides by them. A
// processor with AVX-512 gets both paths, one with AVX2 alone gets the first, and on a scalar one
// the list stays empty and nothing is printed.
void lane_paths(double seconds, const std::vector<Method>& methods) {
    struct Path {
        simd::LanePath path;
        unsigned lanes;
        // Answers null for a method the path does not cover with these parameters; the loop below
        // then leaves that method out.
        simd::GroupScanner (*scanner)(Method, const ScanParams&);
    };
    const simd::LanePath widest = simd::processor_lane_path();
    std::vector<Path> paths;
    if (widest != simd::LanePath::scalar) {
        paths.push_back({simd::LanePath::avx2, 8, &simd::avx2_group_scanner});
    }
    if (widest == simd::LanePath::avx512) {
        paths.push_back({simd::LanePath::avx512, 16, &simd::avx512_group_scanner});
    }
    for (const Path& path : paths) {
        const char* name = simd::lane_path_name(path.path);
        const double ceiling = ombrix::bench::ceiling_rate(path.path, seconds, kSlices);
        const double generation = ombrix::bench::generation_rate(path.path, seconds, kSlices);
        std::printf("%-24s %12.0f pairs/s per core on %s\n", "ceiling", ceiling, name);
        std::printf("%-24s %12.0f values/s per core on %s  (the ceiling %5.3f of it)\n",
                    "generation alone", generation, name, ceiling / generation);
        for (Method method : methods) {
            const ScanParams p = make_scan_params(ombrix::bench::standard_job(method, 0, 0));
            const simd::GroupScanner scan = path.scanner(method, p);
            if (scan == nullptr) continue;
            const double pairs =
                rate(seconds, [&](std::uint32_t s) { return lane_scan(p, scan, path.lanes, s); });
            std::printf(
                "%-24s %12.0f pairs/s per core on %s  %5.3f of the ceiling  %5.3f of "
                "generation\n",
                std::string(method_info(method).id).c_str(), pairs, name, pairs / ceiling,
                pairs / generation);
        }
    }
}

// Times one recompute call by elapsed time, unlike the rates above, which use processor time. The
// 3,000 candidates are dealt out in turn to three lists of 1,000, no two sharing a seed, at
// offsets from 100,000,000 down to 99,979,007.
void rescore_far_candidates() {
    const JobSpec spec = ombrix::bench::standard_job(Method::sliding_window_mae, 0, 0);
    SearchResult found;
    found.complete = true;
    found.lists.resize(3);
    for (std::uint32_t i = 0; i < 3000; ++i) {
        found.lists[i % 3].push_back({i, 100'000'000 - i * 7, 0.0});
    }
    const auto start = Clock::now();
    const Recomputed again = recompute(spec, found, 0, {});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("re-scoring 3,000 candidates near offset 100,000,000: %.3f s (%s)\n", seconds,
                again.complete ? "complete" : "incomplete");
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    std::vector<Method> methods(kMethods.begin(), kMethods.end());
    if (argc > 2) {
        // An unknown id ends the program with status 2 before anything is measured.
        const std::optional<Method> only = parse_method(argv[2]);
        if (!only) {
            std::fprintf(stderr, "compute_bench: no method \"%s\"\n", argv[2]);
            return 2;
        }
        methods = {*only};
    }
    // Both reference loops run on this one job, so every method's percentage below is taken
    // against the same minimal rate, whatever its own job is.
    const ScanParams ldt =
        make_scan_params(ombrix::bench::standard_job(Method::lowest_delta_total, 0, 0));
    const double generate = rate(seconds, [&](std::uint32_t s) { return generate_only(ldt, s); });
    const double minimal = rate(seconds, [&](std::uint32_t s) { return minimal_scan(ldt, s); });
    std::printf("%-24s %12.0f values/s per core\n", "generate only", generate);
    std::printf("%-24s %12.0f offsets/s per core\n", "minimal scalar scan", minimal);
    for (Method method : methods) {
        const ScanParams p = make_scan_params(ombrix::bench::standard_job(method, 0, 0));
        // with_scorer turns the run-time method into a scorer object; only its type is used, to
        // choose the engine_scan instantiation.
        const double engine = with_scorer(method, [&](auto scorer) {
            using M = decltype(scorer);
            return rate(seconds, [&](std::uint32_t s) { return engine_scan<M>(p, s); });
        });
        std::printf("%-24s %12.0f offsets/s per core  %6.1f %% of the minimal scan\n",
                    std::string(method_info(method).id).c_str(), engine, 100.0 * engine / minimal);
    }
    lane_paths(seconds, methods);
    rescore_far_candidates();
    return 0;
}
