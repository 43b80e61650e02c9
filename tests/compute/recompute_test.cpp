/*
 * Checks the step that turns the candidates kept by a scan, each a seed, an offset and a key, into
 * fully evaluated and finally ordered results. One test feeds it real searches from the CPU
 * backend on random jobs; the others fill a SearchResult by hand to force ties, empty lists,
 * cancellation or far offsets. Hand-made candidates mostly carry a key of 0.0, so the scores
 * checked must come from the new evaluation and not from that key.
 */
#include "compute/recompute.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "compute/backend.h"
#include "random_jobs.h"

namespace ombrix::compute {
namespace {

// Seed start and winning_only keep the defaults of JobSpec. The limits set here do not confine
// hand-made candidates: the cancellation test passes seeds up to 3999 although seed_end is 40.
JobSpec job(Method method, std::vector<std::uint32_t> drawings, std::uint32_t range) {
    JobSpec spec;
    spec.method = method;
    spec.seed_end = 40;
    spec.max_offset = 60;
    spec.range = range;
    spec.drawings = std::move(drawings);
    spec.keep = 6;
    return spec;
}

// A missing field records a failure without stopping the test and returns -1, which equals none of
// the values expected here. A field that holds another type makes std::get throw.
std::int64_t integer(const Result& r, std::string_view name) {
    for (const auto& [field, value] : r.fields) {
        if (field == name) return std::get<std::int64_t>(value);
    }
    ADD_FAILURE() << "no field " << name;
    return -1;
}

TEST(EvaluatePairTest, WindowEqualToTheDrawingsAndOneStepLater) {
    const JobSpec spec = job(Method::lowest_delta_total, {7, 4, 10}, 10);
    // The stream of seed 0 at range 10 starts 7, 4, 10, 10, so offset 0 reproduces the drawings
    // and all three positions hit.
    const Result exact = evaluate_pair(spec, 0, 0);
    EXPECT_EQ(exact.hits, 3u);
    EXPECT_TRUE(exact.valid);
    EXPECT_EQ(integer(exact, "delta_total"), 0);
    EXPECT_EQ(integer(exact, "lowest_delta"), 0);

    const Result next = evaluate_pair(spec, 0, 1);  // values 4, 10, 10
    EXPECT_EQ(next.hits, 1u);
    EXPECT_EQ(next.offset, 1u);
    // Against 7, 4, 10 the differences are 3 + 6 + 0 = 9, and only the last position hits.
    EXPECT_EQ(integer(next, "delta_total"), 9);
    EXPECT_EQ(next.score, 9.0);
    // Must be an ASSERT, since the loop indexes the name list by the position of each field.
    ASSERT_EQ(next.fields.size(), field_names(spec.method).size());
    for (std::size_t i = 0; i < next.fields.size(); ++i) {
        EXPECT_EQ(next.fields[i].first, field_names(spec.method)[i]);
    }
}

// The re-scored value of each kept candidate is the key the scan ranked it by, and each list
// comes out in its final order.
TEST(RecomputeTest, ReScoresEveryListInItsFinalOrder) {
    // The fixed seed gives the same jobs on every run, so a failure can be repeated.
    std::mt19937 random(31);
    auto backend = make_cpu_backend();
    backend->detect_and_test();
    for (Method method : kMethods) {
        const JobSpec spec = testing::random_job(random, method);
        const SearchResult found = backend->search(spec, {});
        const Recomputed again = recompute(spec, found, 2, {});
        ASSERT_TRUE(again.complete);
        ASSERT_EQ(again.lists.size(), found.lists.size());
        for (std::size_t k = 0; k < found.lists.size(); ++k) {
            const int list = static_cast<int>(k);
            ASSERT_EQ(again.lists[k].size(), found.lists[k].size());
            for (std::size_t i = 0; i < found.lists[k].size(); ++i) {
                const Result& r = again.lists[k][i];
                ASSERT_TRUE(r.valid);
                // Comparing each result with the one before it is enough to prove the order of the
                // whole list. Equal values must rise by seed, then by offset; unequal ones must go
                // in the direction the list ranks by.
                if (i > 0) {
                    const Result& before = again.lists[k][i - 1];
                    const double a = list_value(method, list, before);
                    const double b = list_value(method, list, r);
                    if (a == b) {
                        EXPECT_TRUE(before.seed < r.seed ||
                                    (before.seed == r.seed && before.offset < r.offset));
                    } else {
                        EXPECT_EQ(a < b, list_lower_is_better(method, list))
                            << method_info(method).id;
                    }
                }
            }
            // Same candidates, and their keys read back from the full evaluation.
            for (const Candidate& c : found.lists[k]) {
                // Seed alone identifies the candidate because a search keeps one best offset per
                // seed in each list. The offset is then checked separately, and the lookup makes
                // no assumption about equal positions.
                const auto match = std::find_if(again.lists[k].begin(), again.lists[k].end(),
                                                [&](const Result& r) { return r.seed == c.seed; });
                ASSERT_NE(match, again.lists[k].end());
                EXPECT_EQ(match->offset, c.offset);
                const double value = list_value(method, list, *match);
                // Keys are always lower-is-better, so a higher-is-better value is turned back into
                // one. Trend accuracy becomes the number of disagreeing steps: with 5 drawings
                // there are 4 steps, and an accuracy of 0.75 gives 4 * 0.25 = 1. Correlation is
                // simply negated.
                const double key =
                    method_info(method).higher_is_better
                        ? (method == Method::trend_direction
                               ? static_cast<double>(spec.drawings.size() - 1) * (1.0 - value)
                               : -value)
                        : value;
                // Going from accuracy back to a count rounds, so exact equality would be too
                // strict.
                EXPECT_NEAR(key, c.key, 1e-12) << method_info(method).id;
            }
        }
    }
}

// With two drawings every accuracy is 0 or 1, so most neighbours tie.
TEST(RecomputeTest, EqualValuesAreOrderedBySeedThenOffset) {
    const JobSpec spec = job(Method::trend_direction, {1, 2}, 10);
    SearchResult found;
    found.complete = true;
    found.lists.emplace_back();
    // Seeds run 0, 2, 4, 1, 3 and repeat while offsets rise, so the input is out of order and each
    // seed occurs several times. No seed and offset pair occurs twice, so the expected order has
    // no ties left.
    for (std::uint32_t i = 0; i < 24; ++i) found.lists[0].push_back({(i * 7) % 5, i, 0.0});
    const Recomputed again = recompute(spec, found, 2, {});
    ASSERT_TRUE(again.complete);
    // Sorting a copy of the output checks its order only; the size check below guards against lost
    // results.
    std::vector<Result> expected = again.lists[0];
    std::sort(expected.begin(), expected.end(), [](const Result& a, const Result& b) {
        if (a.score != b.score) return a.score > b.score;  // highest accuracy first
        return a.seed != b.seed ? a.seed < b.seed : a.offset < b.offset;
    });
    ASSERT_EQ(again.lists[0].size(), 24u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(again.lists[0][i].seed, expected[i].seed) << i;
        EXPECT_EQ(again.lists[0][i].offset, expected[i].offset) << i;
    }
    // Both accuracies, 0 and 1, must occur, or ordering by score would go untested.
    EXPECT_NE(again.lists[0].front().score, again.lists[0].back().score);
}

TEST(RecomputeTest, EmptyListsCompleteWithOneCall) {
    const JobSpec spec = job(Method::lowest_delta_total, {1, 2}, 10);
    SearchResult found;
    found.complete = true;
    found.lists = {{}, {}};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    // Even with nothing to do, the progress function is called once, with 0 done of 0, and both
    // empty lists are kept.
    const Recomputed again = recompute(spec, found, 0, [&](std::uint64_t d, std::uint64_t t) {
        calls.emplace_back(d, t);
        return true;
    });
    EXPECT_TRUE(again.complete);
    EXPECT_EQ(again.lists.size(), 2u);
    EXPECT_TRUE(again.lists[0].empty());
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
}

TEST(RecomputeTest, CancelledAtTheFirstCallReturnsNothing) {
    JobSpec spec = job(Method::holt_winters, std::vector<std::uint32_t>(64, 5), 1000);
    // One differing value keeps the drawings from being constant.
    spec.drawings[3] = 6;
    SearchResult found;
    found.complete = true;
    found.lists.emplace_back();
    for (std::uint32_t s = 0; s < 4000; ++s) found.lists[0].push_back({s, s % 50, 0.0});
    std::vector<std::uint64_t> done;
    const Recomputed again = recompute(spec, found, 2, [&](std::uint64_t d, std::uint64_t t) {
        done.push_back(d);
        EXPECT_EQ(t, 4000u);
        // Returning false asks for the cancellation; the result must then hold no lists at all,
        // not the part already scored.
        return false;
    });
    EXPECT_FALSE(again.complete);
    EXPECT_TRUE(again.lists.empty());
    // An optimised build may finish every re-scoring within the first look; its answer still
    // counts.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_LE(done[0], 4000u);
}

TEST(RecomputeTest, RefusesAnInvalidSpec) {
    JobSpec spec = job(Method::lowest_delta_total, {}, 10);
    // The search result is empty as well, so the exception has to come from checking the spec and
    // not from scoring a candidate.
    EXPECT_THROW(recompute(spec, SearchResult{}, 1, {}), std::invalid_argument);
}

// Offsets near the largest are reached by jumping, not by walking 100,000,000 steps each.
TEST(RecomputeTest, FarOffsetsAgreeWithTheScan) {
    JobSpec spec = job(Method::lowest_delta_total, {5, 1, 9}, 10);
    // Raised so that both hand-made offsets lie within the job.
    spec.max_offset = 100'000'000;
    SearchResult found;
    found.complete = true;
    found.lists = {{{1, 99'999'999, 0.0}, {2, 100'000'000, 0.0}}, {}};
    const Recomputed again = recompute(spec, found, 2, {});
    ASSERT_TRUE(again.complete);
    for (const Result& r : again.lists[0]) {
        std::vector<std::uint32_t> g;
        // Uses the seed and offset of the result itself, as the two may come back in either order.
        generate_values(r.seed, r.offset, 10, 3, g);
        // The hit flag affects only the second list, so passing true does not touch element 0. The
        // total is a whole number, which a double holds exactly, so EXPECT_EQ is fair.
        EXPECT_EQ(r.score, reference::lowest_delta_total(g, spec.drawings, true, false)[0]);
    }
}

}  // namespace
}  // namespace ombrix::compute
