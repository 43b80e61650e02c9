/*
 * Pins each scoring method to small cases worked out by hand, then checks the pruned key
 * calculation of two methods against a reference. The hand-worked cases pass their generated
 * values straight to evaluate_values, so no random generator is involved and a test can pick both
 * sides of the comparison. The randomised test takes the other path: it sets the bounds in
 * ScanLimits, calls prepare, then asks keys which lists have a key below their bound. Doubles are
 * mostly compared exactly, because the results must follow the definition to the last bit.
 */
#include "compute/scorers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>

#include "compute/full_evaluation.h"
#include "compute/scan.h"
#include "compute/scan_params.h"
#include "reference_scorer.h"

namespace ombrix::compute {
namespace {

// number() takes the field for granted. has() is for a field that a scorer may leave out, as it
// does with mase when the drawings never change.
struct Scored {
    Result result;
    double number(std::string_view name) const { return field_number(result, name).value(); }
    bool has(std::string_view name) const {
        for (const auto& field : result.fields) {
            if (field.first == name) return true;
        }
        return false;
    }
};

// Builds the smallest job that evaluate_values needs. The default range of 10 enters some scores,
// so a test that changes it must work out its expected numbers again.
Scored score(Method method, std::vector<std::uint32_t> drawings,
             const std::vector<std::uint32_t>& generated, std::uint32_t range = 10) {
    JobSpec spec;
    spec.method = method;
    spec.range = range;
    spec.drawings = std::move(drawings);
    spec.keep = 1;
    return {evaluate_values(method, make_scan_params(spec), generated)};
}

TEST(ScorersTest, LowestDeltaTotal) {
    const Scored one = score(Method::lowest_delta_total, {6}, {2});
    EXPECT_EQ(one.number("delta_total"), 4.0);
    EXPECT_EQ(one.number("lowest_delta"), 4.0);
    // The deltas are 3, 6 and 0, which gives the total of 9 and the lowest of 0. Hits are counted
    // by position: 4 occurs on both sides but in different places, so the 10 at the end is the one
    // hit.
    const Scored three = score(Method::lowest_delta_total, {7, 4, 10}, {4, 10, 10});
    EXPECT_EQ(three.result.hits, 1u);
    EXPECT_EQ(three.number("delta_total"), 9.0);
    EXPECT_EQ(three.number("lowest_delta"), 0.0);
}

TEST(ScorersTest, DeltaPattern) {
    // Three equal values have differences of 0 and 0, a vector without length, so there is no
    // cosine to take and the result is invalid.
    EXPECT_FALSE(score(Method::delta_pattern, {1, 3, 5}, {4, 4, 4}).result.valid);
    // The method compares steps, not values: both sides step by 2 and 2, so the total is 0
    // although each value is off by 1.
    const Scored same = score(Method::delta_pattern, {1, 3, 5}, {2, 4, 6});
    EXPECT_TRUE(same.result.valid);
    EXPECT_EQ(same.number("delta_total"), 0.0);
    EXPECT_EQ(same.number("delta_cosine_similarity"), 1.0);
    EXPECT_EQ(same.number("combined_score"), 0.0);
    // The steps are 2, 2 against -2, -2. They differ by 4 each, 8 in total, and point in opposite
    // directions. The score is 0.24 + 0.4 = 0.64, where the matching pattern above scores 0.
    const Scored opposite = score(Method::delta_pattern, {1, 3, 5}, {5, 3, 1});
    EXPECT_EQ(opposite.number("delta_cosine_similarity"), -1.0);
    EXPECT_EQ(opposite.number("delta_total"), 8.0);
    EXPECT_DOUBLE_EQ(opposite.result.score, 8.0 / 20.0 * 0.6 + 0.4);
}

TEST(ScorersTest, TrendDirection) {
    // Three values make two comparisons, and a flat step does not count as agreeing with a rise.
    const Scored flat = score(Method::trend_direction, {1, 2, 3}, {5, 5, 5});
    EXPECT_EQ(flat.number("accuracy"), 0.0);
    EXPECT_EQ(flat.number("direction_matches"), 0.0);
    EXPECT_EQ(flat.number("total_comparisons"), 2.0);
    // Both sides fall in the single comparison. How far they fall, 2 against 8, has no effect on
    // the score.
    const Scored two = score(Method::trend_direction, {4, 2}, {9, 1});
    EXPECT_EQ(two.result.score, 1.0);
}

TEST(ScorersTest, SlidingWindowMae) {
    // A drawing of 0 under a positive forecast: sMAPE term 2, MAAPE term π/2; no naive error.
    const Scored zeros = score(Method::sliding_window_mae, {0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6});
    // The values 1 to 5 average 3, which misses a drawing of 0 by 3, the expected mae.
    EXPECT_EQ(zeros.number("best_window_size"), 5.0);
    EXPECT_EQ(zeros.number("mae"), 3.0);
    EXPECT_EQ(zeros.number("smape"), 2.0);
    EXPECT_EQ(zeros.number("maape"), 1.5707963267948966);
    EXPECT_FALSE(zeros.has("mase"));

    std::vector<std::uint32_t> drawings{2, 4, 6, 8, 10, 3, 5, 7, 9, 1, 4};
    const Scored eleven = score(Method::sliding_window_mae, drawings, drawings);
    // The naive error is the mean step between neighbouring drawings, from 2 to 4, 4 to 6 and so
    // on: 32 / 10 = 3.2. It divides the mae to give mase.
    const double naive = (2 + 2 + 2 + 2 + 7 + 2 + 2 + 2 + 8 + 3) / 10.0;
    EXPECT_DOUBLE_EQ(eleven.number("mase"), eleven.number("mae") / naive);
    // With mase present there are five fields and it stands third, so both its presence and its
    // place in the output are fixed here.
    ASSERT_EQ(eleven.result.fields.size(), 5u);
    EXPECT_EQ(eleven.result.fields[2].first, "mase");
}

// Sliding Window MAE picks its size on exact integers and rules percentage errors out on
// floors taken in an order of its own; Holt-Winters skips windows on a bound of its first two
// errors. Every key they yield or withhold must still follow the definition's doubles: near
// ties (small ranges), sums in 32 or 64 bits, drawings of 0 and above the range, and bounds
// at, just around and far from each key.
TEST(ScorersTest, PrunedKeysFollowTheDefinitionUnderAnyBound) {
    std::mt19937 random(77);
    // The lists are cycled by round, so each count comes up at least 266 times per method. Counts
    // below the method's minimum are raised to it.
    const std::uint32_t counts[] = {3, 4, 5, 6, 10, 11, 15, 16, 20, 21, 26, 30, 31, 45, 64};
    const std::uint32_t ranges[] = {1, 2, 3, 10, 49, 13'983'816, 71'582'788, 4'294'967'295};
    for (const Method method : {Method::sliding_window_mae, Method::holt_winters}) {
        for (unsigned round = 0; round < 4000; ++round) {
            JobSpec spec;
            spec.method = method;
            spec.range = ranges[random() % std::size(ranges)];
            spec.keep = 1;
            const std::uint32_t n =
                std::max(counts[round % std::size(counts)], method_info(method).min_drawings);
            std::vector<std::uint32_t> g(n);
            // The remainder is at most range - 1, so adding 1 gives 1 to range and does not
            // overflow even for the largest 32-bit range.
            for (auto& v : g) v = 1 + static_cast<std::uint32_t>(random() % spec.range);
            for (std::uint32_t j = 0; j < n; ++j) {
                // Of eight kinds, one gives a drawing of 0, one any 32-bit value, possibly above
                // the range, and one a certain hit. The other five give an ordinary value in
                // range.
                const auto kind = random() % 8;
                spec.drawings.push_back(
                    kind == 0   ? 0u
                    : kind == 1 ? static_cast<std::uint32_t>(random())
                    : kind == 2 ? g[j]
                                : 1 + static_cast<std::uint32_t>(random() % spec.range));
            }
            const ScanParams p = make_scan_params(spec);
            const reference::Keys want = reference::keys(spec, g);
            with_scorer(method, [&](auto scorer) {
                using M = decltype(scorer);
                ScanLimits<M> limits;
                // The bounds have to be in place before prepare(), and prepare() has to run before
                // keys().
                for (unsigned k = 0; k < M::kLists; ++k) {
                    const double key = *want[k];
                    const double choices[] = {
                        __builtin_huge_val(),        key,       std::nextafter(key, 1e300),
                        std::nextafter(key, -1e300), key * 1.5, key * 0.5};
                    limits.bound[k] = choices[random() % std::size(choices)];
                }
                limits.prepare(p);
                // Left uninitialised on purpose: an entry is read below only when its bit in
                // `yielded` is set.
                double got[3];
                const unsigned yielded = limits.keys(p, Window{g.data(), false, 0}, got);
                for (unsigned k = 0; k < M::kLists; ++k) {
                    SCOPED_TRACE(::testing::Message()
                                 << method_info(method).id << " round " << round << " n " << n
                                 << " range " << spec.range << " list " << k);
                    // The comparison is strict, so a bound equal to the key withholds it and the
                    // next double above yields it. For a key of 0, the bounds key * 1.5 and key *
                    // 0.5 are 0 as well and withhold it.
                    ASSERT_EQ((yielded >> k) & 1u, *want[k] < limits.bound[k] ? 1u : 0u);
                    if ((yielded >> k) & 1u) {
                        ASSERT_EQ(got[k], *want[k]);
                    }
                }
            });
        }
    }
}

TEST(ScorersTest, WindowCorrelation) {
    // Each generated value is 2t + 1 for its drawing t, a perfect line, so the correlation is
    // exactly 1. The means are 24 / 4 and 10 / 4.
    const Scored linear = score(Method::window_correlation, {1, 2, 3, 4}, {3, 5, 7, 9});
    EXPECT_EQ(linear.number("correlation"), 1.0);
    EXPECT_EQ(linear.number("mean_generated"), 6.0);
    EXPECT_EQ(linear.number("mean_target"), 2.5);
    // Constant values have no variance to divide by: the result is marked invalid and its score is
    // 0, not NaN.
    EXPECT_FALSE(score(Method::window_correlation, {1, 2, 3}, {4, 4, 4}).result.valid);
    EXPECT_EQ(score(Method::window_correlation, {1, 2, 3}, {4, 4, 4}).result.score, 0.0);
}

TEST(ScorersTest, MultiWindowConsensus) {
    // The deltas from 2 are 1, 0, 1, 2 and 3, so the sum is 7 and the score 1.4, not scaled down
    // by the 0.3 reported below. The vector fields are read by position, which makes their order
    // part of what is tested.
    const Scored five = score(Method::multi_window_consensus, {1, 2, 3, 4, 5}, {2, 2, 2, 2, 2});
    EXPECT_DOUBLE_EQ(five.result.score, 7.0 / 5.0);
    EXPECT_EQ(std::get<std::vector<double>>(five.result.fields[1].second),
              std::vector<double>{7.0});
    EXPECT_EQ(std::get<std::vector<double>>(five.result.fields[2].second),
              std::vector<double>{0.3});
    std::vector<std::uint32_t> drawings(64, 3);
    std::vector<std::uint32_t> generated(64, 3);
    for (std::size_t j = 30; j < 64; ++j) generated[j] = 9;  // beyond the 30th: ignored
    EXPECT_EQ(score(Method::multi_window_consensus, drawings, generated).result.score, 0.0);
}

TEST(ScorersTest, HoltWinters) {
    // A constant series is forecast without error by any smoothing pair, so all pairs tie at an
    // sse of 0 and the expected 0.1 and 0.1 fix which one wins.
    const Scored flat = score(Method::holt_winters, {5, 5, 5}, {5, 5, 5});
    EXPECT_EQ(flat.number("sse"), 0.0);
    EXPECT_EQ(flat.number("alpha"), 0.1);
    EXPECT_EQ(flat.number("beta"), 0.1);
    EXPECT_EQ(flat.number("forecast_accuracy"), 1.0);
    // A steady rise of 1 is carried by the trend term, so here too the error is exactly 0.
    const Scored rising = score(Method::holt_winters, {1, 2, 3, 4}, {1, 2, 3, 4});
    EXPECT_EQ(rising.number("sse"), 0.0);
    EXPECT_EQ(rising.number("forecast_accuracy"), 1.0);
}

}  // namespace
}  // namespace ombrix::compute
