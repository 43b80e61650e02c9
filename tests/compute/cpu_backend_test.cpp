/*
 * Holds the processor backend to lists worked out another way: a reference for random jobs, and
 * one uncut scan for a long single seed. It also checks what the progress callback sees and can
 * do, which is to count pairs, stop the search or throw. The fixture makes a new backend for each
 * test and runs detect_and_test first, because search throws on a backend that has not been
 * tested; the setup tests make their own.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "compute/backend.h"
#include "compute/scan.h"
#include "compute/scorers.h"
#include "random_jobs.h"

namespace ombrix::compute {
namespace {

// Both ends of the seed range count, so this is 20 seeds (10 to 29) with 100 offsets each (0 to
// 99), 2,000 pairs in all. Tests that need more work raise seed_end or max_offset on their own
// copy.
JobSpec small_job() {
    JobSpec spec;
    spec.method = Method::lowest_delta_total;
    spec.seed_start = 10;
    spec.seed_end = 29;
    spec.max_offset = 99;
    spec.range = 49;
    spec.drawings = {3, 17, 42, 8, 25};
    spec.keep = 5;
    return spec;
}

class CpuBackendTest : public ::testing::Test {
  protected:
    void SetUp() override { backend->detect_and_test(); }
    std::unique_ptr<Backend> backend = make_cpu_backend();
};

TEST_F(CpuBackendTest, ListsMatchTheReferenceOnRandomJobsOfEveryMethod) {
    std::mt19937 random(99);
    for (Method method : kMethods) {
        for (int round = 0; round < 6; ++round) {
            const JobSpec spec = testing::random_job(random, method);
            const SearchResult result = backend->search(spec, {});
            ASSERT_TRUE(result.complete);
            const auto expected = testing::reference_lists(spec);
            // Sizes are asserted before any indexing, since a shorter list would otherwise be read
            // past its end. Keys are then compared with no tolerance, so the backend must reach
            // exactly the reference's values.
            ASSERT_EQ(result.lists.size(), expected.size());
            for (std::size_t k = 0; k < expected.size(); ++k) {
                ASSERT_EQ(result.lists[k].size(), expected[k].size())
                    << method_info(method).id << " round " << round << " list " << k;
                for (std::size_t i = 0; i < expected[k].size(); ++i) {
                    const Candidate& got = result.lists[k][i];
                    EXPECT_EQ(got.seed, expected[k][i].seed) << method_info(method).id << " " << i;
                    EXPECT_EQ(got.offset, expected[k][i].offset) << method_info(method).id;
                    EXPECT_EQ(got.key, expected[k][i].key) << method_info(method).id;
                }
            }
        }
    }
}

TEST_F(CpuBackendTest, ProgressCountsEveryPairOnce) {
    const JobSpec spec = small_job();
    std::uint64_t last = 0;
    std::uint64_t total = 0;
    const SearchResult result = backend->search(spec, [&](const Progress& p) {
        // Two reports may carry the same count, but a later one may never carry a smaller count.
        EXPECT_GE(p.pairs_done, last);
        EXPECT_TRUE(p.devices.empty());
        last = p.pairs_done;
        total = p.pairs_total;
        return true;
    });
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(total, 20u * 100u);
    EXPECT_EQ(last, total);
}

// A single seed of many offsets is cut into slices with reports between them; the slices
// must not change what the seed's best is.
TEST_F(CpuBackendTest, OneSeedOfManyOffsetsIsSlicedOnOneThread) {
    JobSpec spec = small_job();
    spec.seed_start = spec.seed_end = 123;
    spec.max_offset = 300'000;
    std::set<std::thread::id> threads;
    int reports = 0;
    const SearchResult result = backend->search(spec, [&](const Progress&) {
        threads.insert(std::this_thread::get_id());
        ++reports;
        return true;
    });
    // The seed has 300,001 offsets. At least three reports show that its scan was cut, and a
    // single thread id shows that the slices stayed with one worker.
    ASSERT_TRUE(result.complete);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_GT(reports, 2);

    const ScanParams p = make_scan_params(spec);
    Xorwow rng = Xorwow::seeded(123);
    SeedBest best = SeedBest::fresh();
    const double open[] = {INFINITY, INFINITY};
    // The expected best comes from one call over the whole range; the count is max_offset + 1
    // because offset 0 is scanned too.
    scan_seed<LowestDeltaTotal>(p, rng, 0, spec.max_offset + 1, open, best, nullptr);
    for (unsigned k = 0; k < 2; ++k) {
        // One seed yields one entry in each list, its best, although keep would allow five.
        ASSERT_EQ(result.lists[k].size(), 1u);
        EXPECT_EQ(result.lists[k][0].key, best.best[k]);
        EXPECT_EQ(result.lists[k][0].offset, best.offset[k]);
    }
}

TEST_F(CpuBackendTest, CallbackThatAnswersFalseStopsWithoutLists) {
    JobSpec spec = small_job();
    // With 4,991 seeds there is plenty left to do after the first report, so an unfinished result
    // comes from the callback's answer.
    spec.seed_end = 5000;
    int calls = 0;
    std::uint64_t first_done = 0;
    const SearchResult result = backend->search(spec, [&](const Progress& p) {
        if (++calls == 1) first_done = p.pairs_done;
        return false;
    });
    EXPECT_FALSE(result.complete);
    EXPECT_TRUE(result.lists.empty());
    EXPECT_EQ(calls, 1);
    EXPECT_GT(first_done, 0u);
}

TEST_F(CpuBackendTest, ExceptionInAWorkerIsRethrownAfterAllHaveEnded) {
    JobSpec spec = small_job();
    spec.seed_end = 5000;
    // The lambda names its return type because a body that only throws would be deduced as void,
    // which does not convert to the bool the callback must return.
    EXPECT_THROW(backend->search(spec,
                                 [](const Progress&) -> bool {
                                     throw std::runtime_error("progress sink failed");
                                 }),
                 std::runtime_error);
}

TEST(CpuBackendSetupTest, RefusesToSearchBeforeItsTestAndValidatesFirst) {
    auto backend = make_cpu_backend();
    JobSpec spec = small_job();
    try {
        backend->search(spec, {});
        FAIL() << "searched untested";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the processor failed its seed test");
    }
    // The backend is still untested here, so getting invalid_argument instead of the runtime_error
    // above shows that the job is checked before the backend's own state.
    spec.keep = 0;
    EXPECT_THROW(backend->search(spec, {}), std::invalid_argument);
}

TEST(CpuBackendSetupTest, DescribesTheProcessorAsOneCompatibleDevice) {
    auto backend = make_cpu_backend();
    const auto devices = backend->detect_and_test();
    ASSERT_EQ(devices.size(), 1u);
    const DeviceInfo& cpu = devices[0];
    EXPECT_EQ(cpu.kind, DeviceInfo::kCpu);
    EXPECT_TRUE(cpu.compatible);
    EXPECT_EQ(cpu.status, "CPU fallback");
    // The size is asserted first because capabilities[1], the hardware thread row, is read just
    // below.
    ASSERT_EQ(cpu.capabilities.size(), 5u);
    EXPECT_EQ(backend->description(), "CPU, " + cpu.capabilities[1].second + " threads");
}

}  // namespace
}  // namespace ombrix::compute
