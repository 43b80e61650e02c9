// The check that a part's candidates are what a search of its job found: each key against its
// own window, for every method, so that submit sends no pair a part merely claims.

#include <gtest/gtest.h>

#include <cmath>

#include "candidate_keys.h"
#include "compute/method.h"
#include "scan_tool_support.h"

namespace ombrix::scan_tool {
namespace {

compute::SearchResult searched(const compute::JobSpec& spec) {
    auto backend = compute::make_cpu_backend(2);
    backend->detect_and_test();
    return backend->search(spec, [](const auto&) { return true; });
}

TEST(CandidateKeysTest, EveryCandidateASearchKeepsHasItsWindowsKeyAndAClaimedOneIsCaught) {
    for (const compute::Method method : compute::kMethods) {
        const compute::MethodInfo& info = compute::method_info(method);
        for (const bool winning_only : {false, true}) {
            compute::JobSpec spec = small_job(info.method);
            spec.winning_only = winning_only;
            const compute::SearchResult found = searched(spec);
            ASSERT_TRUE(found.complete);
            EXPECT_FALSE(first_wrong_key(spec, found.lists)) << info.id << (winning_only ? " winning only" : "");

            // A pair of another seed's range with the best key there could be.
            auto forged = found.lists;
            forged.back().insert(forged.back().begin(), compute::Candidate{5, 5, -1e300});
            const auto wrong = first_wrong_key(spec, forged);
            ASSERT_TRUE(wrong) << info.id;
            EXPECT_EQ(wrong->list, forged.size() - 1);
            EXPECT_EQ(wrong->candidate.seed, 5u);
            EXPECT_EQ(wrong->scored, pair_keys(spec, 5, 5)[forged.size() - 1]);
        }
    }
}

// The GPU's arctangent may round the Sliding Window MAE's third key apart in the last bit;
// nothing else may differ at all.
TEST(CandidateKeysTest, OnlyTheArctangentKeyMayDifferInItsLastBits) {
    const compute::JobSpec spec = small_job(compute::Method::sliding_window_mae);
    const compute::SearchResult found = searched(spec);
    ASSERT_EQ(found.lists.size(), 3u);
    const auto nudged = [&](std::size_t list, double by_ulps) {
        auto lists = found.lists;
        double& key = lists[list].front().key;
        for (double n = 0; n < by_ulps; ++n) key = std::nextafter(key, 10.0);
        return first_wrong_key(spec, lists).has_value();
    };
    EXPECT_TRUE(nudged(0, 1));
    EXPECT_TRUE(nudged(1, 1));
    EXPECT_FALSE(nudged(2, 4));

    auto far = found.lists;
    far[2].front().key += 1e-6;
    EXPECT_TRUE(first_wrong_key(spec, far));
}

}  // namespace
}  // namespace ombrix::scan_tool
