/*
 * Checks the bounded list that keeps the best candidates of a search, at most one per seed. The
 * lowest key ranks first and equal keys go by the lower seed; within one seed, equal keys go by
 * the earlier offset. These rules make the outcome independent of the order of offers, which the
 * random tests check against a plain model and against a list rebuilt from parts. The admission
 * threshold turns the same rules into a bound for scans: a key at or above it cannot enter the
 * list.
 */
#include "compute/top_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

namespace ombrix::compute {
namespace {

std::vector<std::uint32_t> seeds_of(const TopList& list) {
    std::vector<std::uint32_t> seeds;
    for (const Candidate& c : list.candidates()) seeds.push_back(c.seed);
    return seeds;
}

TEST(TopListTest, EqualKeysAreRankedBySeed) {
    // Capacity 2, with the flag for whole-number keys set. Candidates are written as seed, offset,
    // key.
    TopList list(2, true);
    list.add({5, 0, 3.0});
    list.add({6, 0, 3.0});
    // The list is full and the keys are equal, yet seed 4 enters because it is the lowest, and
    // seed 6 leaves.
    list.add({4, 0, 3.0});
    EXPECT_EQ(seeds_of(list), (std::vector<std::uint32_t>{4, 5}));
}

TEST(TopListTest, OneCandidatePerSeedKeepsTheBetterOrEarlier) {
    TopList list(3, false);
    list.add({7, 50, 2.0});
    list.add({7, 60, 3.0});  // worse
    list.add({7, 40, 2.0});  // same key, earlier offset
    list.add({7, 45, 2.0});  // same key, later offset
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.candidates()[0].offset, 40u);
    // A better key wins even at a later offset; the offset decides between equal keys only.
    list.add({7, 90, 1.0});
    EXPECT_EQ(list.candidates()[0].offset, 90u);
    EXPECT_EQ(list.candidates()[0].key, 1.0);
}

TEST(TopListTest, AdmissionThreshold) {
    TopList whole(2, true);
    // While there is room any key may enter, so the threshold is infinite until the second
    // candidate arrives.
    EXPECT_EQ(whole.admission_threshold(), INFINITY);
    whole.add({1, 0, 4.0});
    EXPECT_EQ(whole.admission_threshold(), INFINITY);
    whole.add({2, 0, 10.0});
    // A key equal to the worst may still enter on a lower seed, so the bound has to lie above 10.
    // For whole numbers the next possible key is 11, and a key of 10 passes the test 10 < 11.
    EXPECT_EQ(whole.admission_threshold(), 11.0);

    TopList fractional(1, false);
    fractional.add({1, 0, 0.5});
    // Fractional keys have no such step, so the bound is the very next double above the worst key.
    // It admits an equal key and nothing larger.
    EXPECT_EQ(fractional.admission_threshold(), std::nextafter(0.5, 1.0));
}

// Seeds above every kept one lose ties on their seed, so a key equal to the worst cannot enter.
TEST(TopListTest, AdmissionThresholdForSeedsFromAGivenOne) {
    TopList list(2, false);
    list.add({10, 0, 4.0});
    EXPECT_EQ(list.admission_threshold(50), INFINITY);
    list.add({20, 0, 9.0});
    struct Case {
        std::uint32_t first_seed;
        double threshold;
    };
    // The worst kept candidate is seed 20 with key 9. From seed 21 on a tie is lost, so the bound
    // is 9 itself. Seed 20 could still repeat its key at an earlier offset, and seed 5 would win
    // the tie, so both need the bound just above 9.
    const Case cases[] = {{21, 9.0}, {20, std::nextafter(9.0, 10.0)}, {5, std::nextafter(9.0, 10.0)}};
    for (const Case& c : cases) {
        EXPECT_EQ(list.admission_threshold(c.first_seed), c.threshold) << c.first_seed;
    }
    // The two offers confirm the bounds: a tie from seed 21 changes nothing, while the tie from
    // seed 15 pushes out seed 20.
    list.add({21, 0, 9.0});
    EXPECT_EQ(seeds_of(list), (std::vector<std::uint32_t>{10, 20}));
    list.add({15, 0, 9.0});
    EXPECT_EQ(seeds_of(list), (std::vector<std::uint32_t>{10, 15}));
}

TEST(TopListTest, FullListReplacesItsWorstAndAnImprovedSeedMovesWithoutEvicting) {
    TopList list(2, true);
    list.add({1, 0, 5.0});
    list.add({2, 0, 6.0});
    list.add({3, 0, 7.0});  // no better than the worst
    EXPECT_EQ(seeds_of(list), (std::vector<std::uint32_t>{1, 2}));
    // The old entry of seed 2 has to go before room is sought for the new one; otherwise seed 1
    // would be evicted or seed 2 would appear twice.
    list.add({2, 0, 1.0});  // a kept seed improves: nobody leaves
    EXPECT_EQ(seeds_of(list), (std::vector<std::uint32_t>{2, 1}));
    list.add({3, 0, 2.0});
    EXPECT_EQ(seeds_of(list), (std::vector<std::uint32_t>{2, 3}));
}

TEST(TopListTest, RandomOffersKeepTheBestOfEachSeedWithinCapacity) {
    std::mt19937 random(5);
    TopList list(8, true);
    // The model remembers the best offer of each seed without any capacity. The list may forget a
    // candidate it evicts, because the kept ones it lost to can only be replaced by better ones.
    std::vector<Candidate> best(30, Candidate{0, 0, INFINITY});
    for (int i = 0; i < 3000; ++i) {
        const Candidate c{static_cast<std::uint32_t>(random() % 30),
                          static_cast<std::uint32_t>(random() % 100),
                          static_cast<double>(random() % 40)};
        list.add(c);
        Candidate& b = best[c.seed];
        // The seed needs no comparison here, since each model entry belongs to one seed.
        if (c.key < b.key || (c.key == b.key && c.offset < b.offset)) b = c;
        ASSERT_LE(list.size(), 8u);
    }
    // A seed that was never offered still has the placeholder seed 0, so the seeds are filled in
    // before sorting, which uses them to break ties.
    for (std::uint32_t s = 0; s < best.size(); ++s) best[s].seed = s;
    std::sort(best.begin(), best.end(), TopList::Order{});
    const auto kept = list.candidates();
    ASSERT_EQ(kept.size(), 8u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].seed, best[i].seed);
        EXPECT_EQ(kept[i].key, best[i].key);
        EXPECT_EQ(kept[i].offset, best[i].offset);
    }
}

// What a resumed search does: a list rebuilt from the kept candidates of finished seeds, then
// offered the remaining seeds in another order, must end as one list offered everything.
// Few distinct keys, so ties between seeds decide most places.
TEST(TopListTest, ListsOfSeparateSeedsMergeToTheSameListInAnyOrder) {
    std::mt19937 random(17);
    for (int round = 0; round < 50; ++round) {
        std::vector<Candidate> offers;
        for (int i = 0; i < 400; ++i) {
            // The elements of a braced list are evaluated from left to right, so seed, offset and
            // key draw from the generator in a fixed order and the run can be repeated.
            offers.push_back({static_cast<std::uint32_t>(random() % 60),
                              static_cast<std::uint32_t>(random() % 5),
                              static_cast<double>(random() % 6)});
        }
        // Seeds below the split count as finished before the stop. A split of 0 leaves that part
        // empty, which must work as well.
        const std::uint32_t split = static_cast<std::uint32_t>(random() % 60);
        TopList whole(7, true);
        for (const Candidate& c : offers) whole.add(c);

        std::shuffle(offers.begin(), offers.end(), random);
        TopList finished(7, true);
        for (const Candidate& c : offers) {
            if (c.seed < split) finished.add(c);
        }
        TopList resumed(7, true);
        // At most 7 candidates are carried over. That is enough: one that did not make the best 7
        // of the finished seeds cannot make the best 7 of all of them.
        for (const Candidate& c : finished.candidates()) resumed.add(c);
        for (const Candidate& c : offers) {
            if (c.seed >= split) resumed.add(c);
        }
        const auto want = whole.candidates();
        const auto got = resumed.candidates();
        ASSERT_EQ(got.size(), want.size()) << "round " << round;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].seed, want[i].seed) << "round " << round << " rank " << i;
            EXPECT_EQ(got[i].offset, want[i].offset) << "round " << round << " rank " << i;
            EXPECT_EQ(got[i].key, want[i].key) << "round " << round << " rank " << i;
        }
    }
}

}  // namespace
}  // namespace ombrix::compute
