// The ledger's book of seeds and a search stopped again and again and taken up from where it
// stood, ending with the uninterrupted search's lists.

#include "compute/search_ledger.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include "compute/backend.h"
#include "random_jobs.h"
#include "same_lists.h"

namespace ombrix::compute {
namespace {

using testing::expect_same_lists;

// The limits matter to the tests below: offsets 0 to 9 make 10 pairs for each seed, and each of
// the three lists keeps at most 2 candidates.
JobSpec job(std::uint32_t first, std::uint32_t last) {
    JobSpec spec;
    spec.method = Method::sliding_window_mae;  // three lists
    spec.seed_start = first;
    spec.seed_end = last;
    spec.max_offset = 9;
    spec.range = 49;
    spec.drawings = {3, 17, 42, 8, 25, 11};
    spec.keep = 2;
    return spec;
}

TEST(SearchLedgerTest, HandsOutEveryUnfinishedSeedOnceAndJoinsFinishedSpans) {
    const JobSpec spec = job(10, 40);
    const SearchState state{{{12, 14}, {20, 20}, {39, 40}}, {{{13, 0, 1.0}}, {}, {}}, {}};
    SearchLedger ledger(spec, state);
    EXPECT_EQ(ledger.seeds_unclaimed(), 31u - 6u);
    EXPECT_EQ(ledger.pairs_finished(), 6u * 10u);

    std::vector<SeedChunk> chunks;
    while (const auto chunk = ledger.claim(4)) chunks.push_back(*chunk);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> want = {
        {10, 2}, {15, 4}, {19, 1}, {21, 4}, {25, 4}, {29, 4}, {33, 4}, {37, 2}};
    ASSERT_EQ(chunks.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(chunks[i].first, want[i].first) << i;
        EXPECT_EQ(chunks[i].count, want[i].second) << i;
    }

    // Out of order, as workers finish; the spans stay joined and the lists hold only these.
    for (const std::size_t i : {3u, 0u, 7u, 1u}) ledger.finish(chunks[i], {});
    ledger.finish(chunks[2], {{1, {19, 3, 0.5}}});
    EXPECT_EQ(ledger.state().finished, (std::vector<SeedSpan>{{10, 24}, {37, 40}}));
    EXPECT_EQ(ledger.state().lists[1].size(), 1u);
    EXPECT_FALSE(ledger.all_finished());
    for (const std::size_t i : {4u, 5u, 6u}) ledger.finish(chunks[i], {});
    EXPECT_EQ(ledger.state().finished, (std::vector<SeedSpan>{{10, 40}}));
    EXPECT_TRUE(ledger.all_finished());
    EXPECT_EQ(ledger.pairs_finished(), pairs_total(spec));
}

TEST(SearchLedgerTest, RefusesAStateThatCannotBeOfTheJob) {
    struct Case {
        std::string what;
        SearchState state;
    };
    const Case cases[] = {
        {"seeds before the job", {{{5, 12}}, {{}, {}, {}}, {}}},
        {"seeds after the job", {{{38, 41}}, {{}, {}, {}}, {}}},
        {"spans out of order", {{{20, 22}, {12, 14}}, {{}, {}, {}}, {}}},
        {"touching spans", {{{12, 14}, {15, 16}}, {{}, {}, {}}, {}}},
        {"a span backwards", {{{14, 12}}, {{}, {}, {}}, {}}},
        {"two lists of three", {{{12, 14}}, {{}, {}}, {}}},
        {"a seed not finished", {{{12, 14}}, {{{15, 0, 1.0}}, {}, {}}, {}}},
        {"an offset past the job's", {{{12, 14}}, {{{13, 10, 1.0}}, {}, {}}, {}}},
        {"more than it keeps", {{{12, 14}}, {{{12, 0, 1.0}, {13, 0, 2.0}, {14, 0, 3.0}}, {}, {}}, {}}},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(SearchLedger(job(10, 40), c.state), std::invalid_argument) << c.what;
    }
}

// A save copies the seeds, and of the lists only what they took since the save before: what
// the search waits for grows with the changes, never with the lists.
TEST(SearchLedgerTest, ASaveTakesOnlyWhatTheListsTookSinceTheLastOne) {
    JobSpec spec = job(0, 100'000);
    spec.keep = 50'000;
    SearchLedger ledger(spec);
    std::vector<ListedCandidate> many;
    for (std::uint32_t seed = 0; seed < 40'000; ++seed) many.push_back({0, {seed, 1, 5.0}});
    ledger.finish(*ledger.claim(40'000), many);
    ledger.record_changes();
    EXPECT_TRUE(ledger.take_changes().taken.empty());

    ledger.finish(*ledger.claim(3), {{0, {40'000, 2, 1.0}}, {2, {40'001, 4, 2.0}},
                                     {0, {40'002, 3, 9.0}}});
    const LedgerChanges changes = ledger.take_changes();
    ASSERT_EQ(changes.taken.size(), 3u);
    EXPECT_EQ(changes.taken[1].list, 2u);
    EXPECT_EQ(changes.taken[1].candidate.seed, 40'001u);
    EXPECT_EQ(changes.finished, (std::vector<SeedSpan>{{0, 40'002}}));
    EXPECT_EQ(changes.pairs_done, 40'003u * 10u);
    EXPECT_TRUE(ledger.take_changes().taken.empty());
}

// Each run is stopped at its `stop_at`-th report and the next one takes up its state, on
// another number of threads, until one completes.
TEST(SearchLedgerTest, AStoppedSearchTakenUpEndsWithTheUninterruptedLists) {
    std::mt19937 random(23);
    auto one = make_cpu_backend(1);
    auto two = make_cpu_backend(2);
    one->detect_and_test();
    two->detect_and_test();
    for (Method method : kMethods) {
        JobSpec spec = testing::random_job(random, method);
        spec.seed_end = spec.seed_start + 3'000;
        spec.max_offset = 40;
        spec.keep = 1 + testing::pick(random, 30);
        // The reference run goes through in one piece on two threads.
        const SearchResult whole = two->search(spec, {});
        ASSERT_TRUE(whole.complete);

        SearchState state;
        std::uint64_t finished_before = 0;
        int runs = 0;
        for (;; ++runs) {
            // Without this limit, runs that were stopped before finishing any seed would repeat
            // for ever.
            ASSERT_LT(runs, 1000) << "a run finished nothing";
            // A new ledger is built for each run, so nothing but `state` passes from one run to
            // the next, as after a restart.
            SearchLedger ledger(spec, state);
            Backend& backend = runs % 2 == 0 ? *one : *two;
            std::uint64_t first_report = 0;
            int reports = 0;
            // The stopping point cycles through the first, second and third report, so the runs
            // break off after different amounts of work.
            const int stop_at = 1 + runs % 3;
            const SearchResult result = backend.search(spec, ledger, [&](const Progress& p) {
                if (reports == 0) first_report = p.pairs_done;
                // Returning false asks the search to stop. Reports that still arrive after that
                // also get false, because the count keeps rising.
                return ++reports < stop_at;
            });
            // Progress goes on from the finished seeds rather than from nothing.
            if (reports > 0) {
                EXPECT_GT(first_report, finished_before);
            }
            // Taken whether or not the run completed: seeds finished before the stop are in it and
            // are not searched again.
            state = ledger.state();
            EXPECT_GE(ledger.pairs_finished(), finished_before);
            finished_before = ledger.pairs_finished();
            if (result.complete) {
                expect_same_lists(result.lists, whole.lists, std::string(method_info(method).id));
                break;
            }
            // A stopped run hands back no lists. Its partial results live in the ledger's state
            // alone.
            EXPECT_TRUE(result.lists.empty());
        }
        // `runs` does not count the completing run, so at least 2 means two runs were stopped and
        // both backends had a turn. A search that ended at once would prove nothing about
        // resuming.
        EXPECT_GE(runs, 2) << method_info(method).id;
    }
}

}  // namespace
}  // namespace ombrix::compute
