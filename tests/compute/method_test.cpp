/*
 * Pins down the rules around a search job: the descriptors of the methods, the sentences with
 * which validate refuses a job, the constants make_scan_params derives, and the value by which a
 * result is ranked in each list. Most tests start from the small job built by the first helper and
 * change one field, so that a failure points to one rule. Expected constants are written out as
 * numbers small enough to check by hand.
 */
#include "compute/method.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "compute/job_spec.h"
#include "compute/result.h"
#include "compute/scan_params.h"

namespace ombrix::compute {
namespace {

// Gives a job with one seed, one offset, range 10 and one result to keep, so what validate says
// about it depends on the method and drawings until a test changes another field. Equal first and
// last seeds count as a valid span of one.
JobSpec job(Method method, std::vector<std::uint32_t> drawings) {
    JobSpec spec;
    spec.method = method;
    spec.seed_start = 0;
    spec.seed_end = 0;
    spec.max_offset = 0;
    spec.range = 10;
    spec.drawings = std::move(drawings);
    spec.keep = 1;
    return spec;
}

// Turns the outcome of validate into a string to compare: the sentence of the refusal, or an empty
// string when the job is accepted. An exception of another type is not caught here and fails the
// test.
std::string refusal(const JobSpec& spec) {
    try {
        validate(spec);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return {};
}

TEST(MethodTest, DescriptorsFollowTheEnumerationAndIdsRoundTrip) {
    for (std::size_t i = 0; i < kMethods.size(); ++i) {
        const MethodInfo& info = method_info(kMethods[i]);
        // The position in kMethods must equal the enumerator's value, so adding or moving a method
        // means keeping both in the same order.
        EXPECT_EQ(static_cast<std::size_t>(info.method), i);
        EXPECT_EQ(parse_method(info.id), info.method);
        EXPECT_EQ(field_names(info.method).front(), info.score_field);
        EXPECT_EQ(list_lower_is_better(info.method, 0), !info.higher_is_better);
    }
    EXPECT_EQ(method_info(Method::sliding_window_mae).list_count, 3u);
    EXPECT_EQ(method_info(Method::lowest_delta_total).list_count, 2u);
    // A value outside the enumeration falls back to the Holt-Winters descriptor, so method_info
    // has an answer even for a bad cast.
    EXPECT_EQ(method_info(static_cast<Method>(42)).method, Method::holt_winters);
    EXPECT_FALSE(parse_method(""));
    EXPECT_FALSE(parse_method("Lowest_Delta_Total"));
}

TEST(ValidateTest, RefusesWithTheSentenceOfTheFirstFailingCheck) {
    struct Case {
        const char* what;
        JobSpec spec;
        std::string message;
    };
    // This job breaks two rules at once, no drawings and range 0; expecting the sentence about
    // drawings fixes the order of the two checks.
    JobSpec no_drawings = job(Method::lowest_delta_total, {});
    no_drawings.range = 0;
    JobSpec too_many = job(Method::lowest_delta_total, std::vector<std::uint32_t>(65, 1));
    JobSpec zero_range = job(Method::lowest_delta_total, {1});
    zero_range.range = 0;
    JobSpec reversed = job(Method::lowest_delta_total, {1});
    reversed.seed_start = 5;
    reversed.seed_end = 4;
    JobSpec far = job(Method::lowest_delta_total, {1});
    far.max_offset = 100'000'001;
    JobSpec keeps_nothing = job(Method::lowest_delta_total, {1});
    keeps_nothing.keep = 0;
    const Case cases[] = {
        {"no drawings, before the range", no_drawings, "a job needs 1 to 64 drawings"},
        {"65 drawings", too_many, "a job needs 1 to 64 drawings"},
        {"range 0", zero_range, "the generator's range must be at least 1"},
        {"seeds reversed", reversed, "the first seed is above the last"},
        {"offset too far", far, "the offset is above 100,000,000"},
        {"keep 0", keeps_nothing, "a job must keep at least one result"},
        {"too few for MAE", job(Method::sliding_window_mae, {1, 2, 3, 4, 5}),
         "Sliding Window MAE needs at least 6 drawings."},
        {"Holt-Winters with two", job(Method::holt_winters, {1, 2}),
         "Holt-Winters needs at least 3 drawings."},
        {"flat for correlation", job(Method::window_correlation, {7, 7, 7}),
         "Window Correlation needs drawings that are not all the same position."},
        {"flat for delta pattern", job(Method::delta_pattern, {7, 7, 7}),
         "Delta Pattern needs drawings that are not all the same position."},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.spec), c.message) << c.what;
}

// Takes the bounds from the accepted side: 64 drawings, an offset of exactly 100,000,000 and five
// drawings for the consensus must all pass, where 65 drawings and 100,000,001 are refused above.
TEST(ValidateTest, AcceptsTheLimitsThemselves) {
    JobSpec spec = job(Method::lowest_delta_total, std::vector<std::uint32_t>(64, 3));
    spec.max_offset = 100'000'000;
    EXPECT_EQ(refusal(spec), "");
    EXPECT_EQ(refusal(job(Method::multi_window_consensus, {1, 2, 3, 4, 5})), "");
    for (Method method : {Method::lowest_delta_total, Method::trend_direction,
                          Method::multi_window_consensus, Method::holt_winters}) {
        // For these methods identical drawings are no ground for refusal, so three of them may be
        // refused only when the method's minimum is above three.
        EXPECT_EQ(unscorable_reason(method, {7, 7, 7}).empty(),
                  method_info(method).min_drawings <= 3);
    }
    for (Method method : kMethods) {
        if (method_info(method).min_drawings <= 3) {
            // A single differing drawing is enough for the methods that refuse flat ones.
            EXPECT_EQ(refusal(job(method, {7, 7, 8})), "") << method_info(method).id;
        }
    }
}

// Works through the drawings 3, 5, 5, 2. Their steps are 2, 0 and −3, so the sum of squares is 4 +
// 0 + 9 = 13, and the mean is 15 / 4 = 3.75. The entries checked past the last step and the last
// drawing must be zero.
TEST(ScanParamsTest, DerivesTheJobsConstants) {
    JobSpec spec = job(Method::lowest_delta_total, {3, 5, 5, 2});
    const ScanParams p = make_scan_params(spec);
    EXPECT_EQ(p.count, 4u);
    EXPECT_EQ(p.target_directions, 4u);
    EXPECT_EQ(p.target_deltas[0], 2);
    EXPECT_EQ(p.target_deltas[1], 0);
    EXPECT_EQ(p.target_deltas[2], -3);
    EXPECT_EQ(p.target_deltas[3], 0);
    EXPECT_DOUBLE_EQ(p.delta_ss, 13.0);
    EXPECT_DOUBLE_EQ(p.target_mean, 3.75);
    // Three steps times the range of 10. The single drawing below has no step, yet its scale must
    // be 10 and not 0.
    EXPECT_DOUBLE_EQ(p.delta_scale, 30.0);
    EXPECT_EQ(p.range_magic, ~std::uint64_t{0} / 10 + 1);
    for (std::uint32_t d : spec.drawings) EXPECT_TRUE((p.target_mask >> target_hash(d)) & 1u);
    EXPECT_EQ(p.targets[4], 0u);

    const ScanParams one = make_scan_params(job(Method::lowest_delta_total, {9}));
    EXPECT_EQ(one.target_directions, 0u);
    EXPECT_EQ(one.window_count, 0u);
    EXPECT_EQ(one.delta_ss, 0.0);
    EXPECT_EQ(one.delta_scale, 10.0);
}

// Looks at both sides of two thresholds: the first window appears at 5 drawings and the sixth at
// 30, where the weights reach 1. The job's method is not the consensus one, so the windows are
// derived regardless of method.
TEST(ScanParamsTest, ConsensusWindowsFollowTheNumberOfDrawings) {
    struct Case {
        std::size_t n;
        std::uint32_t windows;
        double weight_sum;
    };
    for (const Case c : {Case{4, 0, 0.0}, Case{5, 1, 0.3}, Case{29, 5, 0.975}, Case{30, 6, 1.0},
                         Case{64, 6, 1.0}}) {
        std::vector<std::uint32_t> drawings(c.n);
        for (std::size_t i = 0; i < c.n; ++i) drawings[i] = static_cast<std::uint32_t>(i % 7);
        const ScanParams p = make_scan_params(job(Method::lowest_delta_total, drawings));
        EXPECT_EQ(p.window_count, c.windows) << c.n;
        // The weights are summed in floating point, hence a tolerance and not equality.
        EXPECT_NEAR(p.weight_sum, c.weight_sum, 1e-12) << c.n;
    }
}

TEST(ScanParamsTest, RangeOfOneMakesEveryPositionOne) {
    JobSpec spec = job(Method::lowest_delta_total, {1});
    spec.range = 1;
    const ScanParams p = make_scan_params(spec);
    // 2^64 − 1 divided by 1, plus 1, wraps to 0 in 64 bits.
    EXPECT_EQ(p.range_magic, 0u);
    for (std::uint32_t x : {0u, 1u, 12345u, 0xFFFFFFFFu}) EXPECT_EQ(fast_position(x, 0, 1), 1u);
}

TEST(ResultTest, NamedValuesAndRankingValues) {
    Result r;
    r.score = 17.0;
    add(r, "delta_total", std::int64_t{17});
    add(r, "mae", 2.5);
    add(r, "window_scores", std::vector<double>{1.0, 2.0});
    // A second value under a name already present must not replace the first: the lookup below
    // still finds 2.5.
    add(r, "mae", 9.0);
    EXPECT_EQ(field_number(r, "delta_total"), 17.0);
    EXPECT_EQ(field_number(r, "mae"), 2.5);
    // A field that holds a list of numbers gives no single number, just like a name that is
    // absent.
    EXPECT_FALSE(field_number(r, "window_scores"));
    EXPECT_FALSE(field_number(r, "missing"));

    EXPECT_EQ(list_value(Method::lowest_delta_total, 1, r), 17.0);  // no "delta_total_hit"
    // The score now differs from every named value, so the checks below can tell a ranking by
    // field (2.5) from the fallback to the score (4).
    r.score = 4.0;
    EXPECT_EQ(list_value(Method::sliding_window_mae, 0, r), 2.5);
    EXPECT_EQ(list_value(Method::sliding_window_mae, 1, r), 4.0);  // no "smape"
    add(r, "maape", 0.75);
    EXPECT_EQ(list_value(Method::sliding_window_mae, 2, r), 0.75);
    EXPECT_EQ(list_value(Method::multi_window_consensus, 0, r), 4.0);
}

}  // namespace
}  // namespace ombrix::compute
