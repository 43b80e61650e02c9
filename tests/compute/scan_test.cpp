/*
 * Checks scan_seed, which walks one seed's offsets and keeps the best key and its offset for each
 * list, against reference_bests on random jobs. A scan may be cut into slices, so the helper hands
 * the generator saved after one slice to the next, while a single SeedBest gathers results across
 * them. Each random job is scanned whole and in slices, under thresholds that may shut out its own
 * best keys, and both runs must agree exactly with the reference. Two smaller tests cover 64
 * drawings with a single hit and drawings that can never be hit.
 */
#include "compute/scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "compute/scorers.h"
#include "random_jobs.h"

namespace ombrix::compute {
namespace {

using testing::random_job;
using testing::reference_bests;

// Scans one seed in slices of the given lengths, resuming each from the saved generator.
template <class M, class Membership = MaskMembership>
SeedBest scan_in_slices(const ScanParams& p, std::uint32_t seed, std::uint32_t offsets,
                        const std::vector<std::uint32_t>& slices, const double* thresholds) {
    Xorwow rng = Xorwow::seeded(seed);
    SeedBest best = SeedBest::fresh();
    std::uint32_t base = 0;
    for (std::size_t i = 0; base < offsets; ++i) {
        // The lengths repeat in turn and the last slice is cut to what is left: lengths {4, 10}
        // over 30 offsets give 4, 10, 4, 10, 2. A length of 0 would never advance `base`, so
        // callers pass at least 1.
        const std::uint32_t count = std::min(slices[i % slices.size()], offsets - base);
        Xorwow saved{};
        // The last slice has no successor and asks for no saved generator. `rng` then takes the
        // zeroed `saved`, which does not matter because the loop ends before it is read again.
        const bool more = base + count < offsets;
        scan_seed<M, Membership>(p, rng, base, count, thresholds, best, more ? &saved : nullptr);
        rng = saved;
        base += count;
    }
    return best;
}

// Thresholds that sometimes cut into the seed's own keys, so the caps and early stops are
// exercised, and sometimes leave everything open.
std::vector<double> random_thresholds(std::mt19937& random, const JobSpec& spec,
                                      std::uint32_t seed) {
    const unsigned lists = method_info(spec.method).list_count;
    std::vector<double> thresholds(lists, __builtin_huge_val());
    if (testing::pick(random, 2) == 0) return thresholds;
    // With the lists open, the reference gives each list's best key for this seed, the point
    // around which the bounds below are laid.
    const auto all = reference_bests(spec, seed, thresholds);
    for (unsigned k = 0; k < lists; ++k) {
        // A list without a key, such as one that winning_only leaves empty, keeps its open
        // threshold.
        if (!all[k].key) continue;
        const double key = *all[k].key;
        // Whole-number lists only ever see whole-number thresholds (worst kept key + 1).
        const double above = spec.method == Method::lowest_delta_total ? std::floor(key * 1.5) + 1.0
                                                                       : std::nextafter(key, 1e300);
        // A key has to lie below its threshold to count, so `key` itself shuts the seed's best out
        // while the other two let it in. For a delta total of 9 the choices are 9, floor(13.5) + 1
        // = 14, and 10.
        const double choices[] = {key, above, key + 1.0};
        thresholds[k] = choices[testing::pick(random, 3)];
    }
    return thresholds;
}

TEST(ScanTest, SeedBestsMatchTheReferenceForEveryMethod) {
    std::mt19937 random(2024);
    for (Method method : kMethods) {
        for (int round = 0; round < 12; ++round) {
            const JobSpec spec = random_job(random, method);
            const ScanParams p = make_scan_params(spec);
            const std::uint32_t seed = spec.seed_start;
            const std::vector<double> thresholds = random_thresholds(random, spec, seed);
            const auto expected = reference_bests(spec, seed, thresholds);
            // Offsets run from 0 to max_offset inclusive, hence one more than the maximum.
            const std::uint32_t offsets = spec.max_offset + 1;
            const std::vector<std::uint32_t> slices{1 + testing::pick(random, 9),
                                                    1 + testing::pick(random, 70)};
            // with_scorer turns the runtime method into the scorer type the templates need. A
            // failed ASSERT returns from the lambda, not from the test, so later rounds still run.
            with_scorer(method, [&](auto scorer) {
                using M = decltype(scorer);
                const SeedBest whole =
                    scan_in_slices<M>(p, seed, offsets, {offsets}, thresholds.data());
                // The processor's finer membership table must find the same hits.
                const SeedBest sliced =
                    scan_in_slices<M, TableMembership>(p, seed, offsets, slices, thresholds.data());
                for (unsigned k = 0; k < M::kLists; ++k) {
                    const auto where = ::testing::Message()
                                       << method_info(method).id << " round " << round << " list "
                                       << k << " n " << spec.drawings.size() << " range "
                                       << spec.range;
                    // A list with no key below its threshold stays as SeedBest::fresh made it,
                    // with an infinite key and offset 0, so a missing reference key is compared in
                    // that form.
                    const double key = expected[k].key.value_or(__builtin_huge_val());
                    ASSERT_EQ(whole.best[k], key) << where;
                    ASSERT_EQ(whole.offset[k], expected[k].key ? expected[k].offset : 0) << where;
                    ASSERT_EQ(sliced.best[k], whole.best[k]) << where;
                    ASSERT_EQ(sliced.offset[k], whole.offset[k]) << where;
                }
            });
        }
    }
}

TEST(ScanTest, SixtyFourDrawingsHitAtTheFirstPosition) {
    JobSpec spec;
    spec.method = Method::lowest_delta_total;
    spec.range = 1000;
    spec.keep = 1;
    // The drawings come from the same seed and offset that are scanned below, so all 64 positions
    // match until the loop changes them.
    generate_values(3, 0, spec.range, 64, spec.drawings);
    // Adding 1 after the remainder changes each value from 1 to 1000 and keeps it in range: 7
    // becomes 8 and 1000 becomes 1. Position 0 is left as the single hit.
    for (std::size_t j = 1; j < 64; ++j)
        spec.drawings[j] = spec.drawings[j] % 1000 + 1;  // all miss
    spec.winning_only = true;
    const ScanParams p = make_scan_params(spec);
    Xorwow rng = Xorwow::seeded(3);
    SeedBest best = SeedBest::fresh();
    const double open[] = {__builtin_huge_val(), __builtin_huge_val()};
    // With one offset and winning_only set, missing the hit at position 0 would leave list 0
    // infinite too.
    scan_seed<LowestDeltaTotal>(p, rng, 0, 1, open, best, nullptr);
    EXPECT_EQ(best.offset[0], 0u);
    EXPECT_LT(best.best[0], __builtin_huge_val());
    EXPECT_EQ(best.best[1], __builtin_huge_val());  // winning_only leaves list 1 empty
}

TEST(ScanTest, WinningOnlyWithoutAnyHitFindsNothing) {
    JobSpec spec;
    spec.method = Method::holt_winters;
    spec.range = 10;
    spec.keep = 1;
    spec.drawings = {11, 12, 13};  // above the range: never hit
    spec.winning_only = true;
    const ScanParams p = make_scan_params(spec);
    Xorwow rng = Xorwow::seeded(0);
    SeedBest best = SeedBest::fresh();
    const double open[] = {__builtin_huge_val()};
    scan_seed<HoltWinters>(p, rng, 0, 500, open, best, nullptr);
    EXPECT_EQ(best.best[0], __builtin_huge_val());
}

}  // namespace
}  // namespace ombrix::compute
