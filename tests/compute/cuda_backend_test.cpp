// The CUDA backend's host side on emulated devices: the same lists as the processor, chunks,
// slices, overflow halving, progress across devices, stopping and every runtime failure.

#include "compute/cuda/cuda_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>

#include "compute/backend.h"
#include "emulated_cuda.h"
#include "random_jobs.h"

namespace ombrix::compute {
namespace {

using testing::EmulatedCuda;
using testing::EmulatedGpu;

std::vector<EmulatedGpu> gpus(std::size_t count) {
    std::vector<EmulatedGpu> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i].properties = testing::rtx_properties(int(i) + 1);
    return out;
}

// The test and the backend share one runtime, so a test can arm failures or read the launches
// while the backend lives. The runtime must stay declared before the backend: members are
// initialised in that order, and the backend is built from it. Detection has already run when the
// constructor returns.
struct Emulated {
    explicit Emulated(std::vector<EmulatedGpu> devices, CudaLimits limits = {})
        : runtime(std::make_shared<EmulatedCuda>(std::move(devices))),
          backend(make_cuda_backend(runtime, limits)) {
        backend->detect_and_test();
    }
    std::shared_ptr<EmulatedCuda> runtime;
    std::unique_ptr<Backend> backend;
};

// This is 400 seeds with 41 offsets each, 16,400 pairs. With the small limits most tests pass,
// that takes several launches.
JobSpec small_job() {
    JobSpec spec;
    spec.method = Method::sliding_window_mae;
    spec.seed_start = 100;
    spec.seed_end = 499;
    spec.max_offset = 40;
    spec.range = 49;
    spec.drawings = {3, 17, 42, 8, 25, 11};
    spec.keep = 5;
    return spec;
}

// A failed ASSERT leaves only this helper, not the test that called it, so a caller in a loop goes
// on with its next case; the text in what tells the cases apart.
void expect_same_lists(const SearchResult& got, const SearchResult& expected,
                       const std::string& what) {
    ASSERT_TRUE(got.complete) << what;
    ASSERT_EQ(got.lists.size(), expected.lists.size()) << what;
    for (std::size_t k = 0; k < expected.lists.size(); ++k) {
        ASSERT_EQ(got.lists[k].size(), expected.lists[k].size()) << what << " list " << k;
        for (std::size_t i = 0; i < expected.lists[k].size(); ++i) {
            const Candidate& a = got.lists[k][i];
            const Candidate& b = expected.lists[k][i];
            EXPECT_EQ(a.seed, b.seed) << what << " list " << k << " rank " << i;
            EXPECT_EQ(a.offset, b.offset) << what << " list " << k << " rank " << i;
            EXPECT_EQ(a.key, b.key) << what << " list " << k << " rank " << i;
        }
    }
}

// A launch's counter can go past the buffer's size, and that is how an overflow is recognised.
// With room for three entries, a counter of 3 is a buffer exactly full and 4 is an overflow.
bool overflowed(const EmulatedCuda& runtime, const CudaLimits& limits) {
    const auto launches = runtime.launches();
    return std::any_of(launches.begin(), launches.end(), [&](const testing::LaunchRecord& r) {
        return r.counter > limits.candidate_capacity;
    });
}

// A candidate buffer of three entries and launches of two threads: chunks are capped while
// lists fill and overflow once they are full, so halving runs down to single seeds.
TEST(CudaBackendTest, WholeChunksGiveTheProcessorsListsForEveryMethod) {
    const CudaLimits tiny{.candidate_capacity = 3, .max_threads = 2, .first_budget = 4'096};
    auto cpu = make_cpu_backend(2);
    cpu->detect_and_test();
    std::mt19937 random(7);
    bool any_overflow = false;
    for (Method method : kMethods) {
        for (int round = 0; round < 4; ++round) {
            JobSpec spec = testing::random_job(random, method);
            spec.seed_end = spec.seed_start + 20 + testing::pick(random, 40);
            // Each job gets a new runtime, so the launches examined below belong to this job
            // alone.
            Emulated gpu(gpus(1), tiny);
            const std::string what =
                std::string(method_info(method).id) + " round " + std::to_string(round);
            expect_same_lists(gpu.backend->search(spec, {}), cpu->search(spec, {}), what);
            any_overflow = any_overflow || overflowed(*gpu.runtime, tiny);
        }
    }
    // Equal lists alone would also be found if the buffer had never run over, so this makes sure
    // that the halving path was really taken.
    EXPECT_TRUE(any_overflow);
}

// A first budget below what one seed needs slices every seed's offsets over launches, the
// generators and bests carried between them in the state buffer.
TEST(CudaBackendTest, SlicedChunksGiveTheProcessorsListsForEveryMethod) {
    const CudaLimits sliced{.candidate_capacity = 3, .max_threads = 4, .first_budget = 1'024};
    auto cpu = make_cpu_backend(2);
    cpu->detect_and_test();
    std::mt19937 random(11);
    for (Method method : kMethods) {
        JobSpec spec = testing::random_job(random, method);
        spec.seed_end = spec.seed_start + 2;
        // At least 2,101 offsets are more than two slices of 1,024 can hold (2,048), so each seed
        // needs a first slice, at least one in the middle and a last one.
        spec.max_offset = 2'100 + testing::pick(random, 500);
        Emulated gpu(gpus(1), sliced);
        expect_same_lists(gpu.backend->search(spec, {}), cpu->search(spec, {}),
                          std::string(method_info(method).id));

        std::vector<std::uint32_t> flags;
        std::uint32_t covered = 0;
        for (const auto& record : gpu.runtime->launches()) {
            flags.push_back(record.launch.flags);
            // Each slice must start where the one before ended, and a new chunk must start again
            // at offset 0. With 2,101 offsets and slices of 1,024 the starts are 0, 1,024 and
            // 2,048; then covered is 2,101, its remainder is 0, and the next chunk begins.
            EXPECT_EQ(record.launch.offset_start, covered % (spec.max_offset + 1));
            covered += record.launch.offset_count;
        }
        ASSERT_GE(flags.size(), 3u);
        EXPECT_EQ(flags.front(), kFirstSlice);
        // A slice in the middle carries neither flag: it takes up saved state and leaves it for
        // the slice after it.
        EXPECT_EQ(flags[1], 0u);
        EXPECT_EQ(flags.back(), kLastSlice);
        // A remainder here would mean that the last chunk ended before its final offset.
        EXPECT_EQ(covered % (spec.max_offset + 1), 0u);
    }
}

// A search stopped on one kind of device is taken up on the other, back and forth, and ends
// with the lists of an uninterrupted search.
TEST(CudaBackendTest, ASearchStoppedOnOneKindOfDeviceEndsOnTheOther) {
    const CudaLimits small{.candidate_capacity = 64, .max_threads = 8, .first_budget = 4'096};
    auto cpu = make_cpu_backend(1);
    cpu->detect_and_test();
    Emulated gpu(gpus(1), small);
    JobSpec spec = small_job();
    spec.seed_end = 20'000;
    const SearchResult whole = cpu->search(spec, {});
    SearchState state;
    for (int run = 0;; ++run) {
        // Guards against a loop without end if a run stopped before adding anything to the state.
        ASSERT_LT(run, 1000);
        // The ledger starts from what earlier runs finished, and its state is read back after the
        // search returns, stopped or not. That state is all that passes between the two backends.
        SearchLedger ledger(spec, state);
        Backend& backend = run % 2 == 0 ? *gpu.backend : *cpu;
        int reports = 0;
        // The first report answers true and the second false, so a run does a little work and then
        // stops, unless the search completes before that.
        const SearchResult result =
            backend.search(spec, ledger, [&](const Progress&) { return ++reports < 2; });
        state = ledger.state();
        if (result.complete) {
            expect_same_lists(result, whole, "resumed across devices");
            // Ending no earlier than the third run means that the work went from the GPU to the
            // processor and back at least once.
            EXPECT_GE(run, 2);
            break;
        }
    }
}

TEST(CudaBackendTest, TheLastSeedsOfTheRangeEndWithoutWrapping) {
    JobSpec spec = small_job();
    spec.seed_start = 4'294'967'290u;
    // This is the largest 32-bit value, so the seed after it, 4,294,967,296, does not fit. A
    // 32-bit position moved past the end would return to 0 and the search would start over.
    spec.seed_end = 4'294'967'295u;
    auto cpu = make_cpu_backend(1);
    cpu->detect_and_test();
    Emulated gpu(gpus(1), {.candidate_capacity = 3, .max_threads = 2, .first_budget = 4'096});
    expect_same_lists(gpu.backend->search(spec, {}), cpu->search(spec, {}), "top of range");
}

TEST(CudaBackendTest, TwoDevicesOfDifferentSpeedShareTheRangeAndItsCount) {
    std::vector<EmulatedGpu> devices = gpus(2);
    devices[1].launch_delay = std::chrono::milliseconds(40);
    // The fast device holds back until the slow one has launched; otherwise it could finish the
    // whole range alone, and the check that both did some work would depend on timing.
    devices[0].waits_for_launch_on = 1;
    Emulated gpu(devices, {.candidate_capacity = 64, .max_threads = 1, .first_budget = 4'096});
    JobSpec spec = small_job();
    spec.method = Method::holt_winters;
    spec.drawings = {3, 17, 42, 8, 25, 11, 30, 2};

    Progress last;
    // The callback changes last without a lock, so the test relies on the two devices' reports
    // never overlapping. In each report the devices' shares must add up to the total.
    const SearchResult result = gpu.backend->search(spec, [&](const Progress& p) {
        std::uint64_t sum = 0;
        for (const DeviceProgress& d : p.devices) sum += d.pairs_done;
        EXPECT_EQ(sum, p.pairs_done);
        EXPECT_GE(p.pairs_done, last.pairs_done);
        last = p;
        return true;
    });
    auto cpu = make_cpu_backend(1);
    cpu->detect_and_test();
    expect_same_lists(result, cpu->search(spec, {}), "two devices");
    EXPECT_EQ(last.pairs_done, pairs_total(spec));
    EXPECT_EQ(last.pairs_total, pairs_total(spec));
    ASSERT_EQ(last.devices.size(), 2u);
    EXPECT_EQ(last.devices[0].device, 0);
    EXPECT_EQ(last.devices[1].device, 1);
    EXPECT_GT(last.devices[0].pairs_done, 0u);
    EXPECT_GT(last.devices[1].pairs_done, 0u);
    // Device 1 launched at least once, and one launch is delayed by 40 ms, so its busy time can't
    // be less.
    EXPECT_GE(last.devices[1].busy_seconds, 0.04);
}

// Chunks stay capped at the candidate buffer while a list fills; once every list the job can
// fill is full, the budget takes over and launches grow. A list the job never fills (list 1
// of a winning-only Lowest Delta Total) must not hold every launch at the cap.
TEST(CudaBackendTest, LaunchesGrowOnceTheListsTheJobFillsAreFull) {
    struct Case {
        Method method;
        std::uint32_t range;
        bool winning_only;
    };
    const Case cases[] = {
        {Method::lowest_delta_total, 49, true},
        {Method::lowest_delta_total, 1'000'000'000, false},
        {Method::sliding_window_mae, 1'000'000'000, false},
        {Method::window_correlation, 1'000'000'000, false},
        {Method::trend_direction, 1'000'000'000, false},
        {Method::multi_window_consensus, 1'000'000'000, false},
        {Method::delta_pattern, 1'000'000'000, false},
        {Method::holt_winters, 1'000'000'000, false},
    };
    const CudaLimits limits{.candidate_capacity = 256, .max_threads = 8, .first_budget = 1'024};
    auto cpu = make_cpu_backend(2);
    cpu->detect_and_test();
    for (const Case& c : cases) {
        JobSpec spec;
        spec.method = c.method;
        spec.range = c.range;
        // The drawings must suit the range: small numbers for 49, and values of up to nine digits
        // for a range of a billion.
        spec.drawings = c.range == 49 ? std::vector<std::uint32_t>{3, 17, 42, 8, 25, 11}
                                      : std::vector<std::uint32_t>{912'000'003, 17'404'551,
                                                                   420'777'000, 8'123'456,
                                                                   250'000'001, 111'111'111};
        spec.winning_only = c.winning_only;
        spec.seed_start = 0;
        spec.seed_end = 19'999;
        spec.max_offset = 20;
        spec.keep = 5;
        Emulated gpu(gpus(1), limits);
        const std::string what = std::string(method_info(c.method).id) + " range " +
                                 std::to_string(c.range) + (c.winning_only ? " winning only" : "");
        expect_same_lists(gpu.backend->search(spec, {}), cpu->search(spec, {}), what);

        const auto launches = gpu.runtime->launches();
        std::uint64_t largest = 0;
        for (const auto& record : launches) largest = std::max(largest, record.launch.seed_count);
        // At the cap of 256 seeds, the 20,000 seeds would take 79 launches. Twelve or fewer is
        // possible only if launches grew well past the cap, and the largest one confirms it.
        EXPECT_LE(launches.size(), 12u) << what;
        EXPECT_GT(largest, limits.candidate_capacity) << what;
    }
}

// Full launches are whole waves of the kernel's resident blocks on every multiprocessor, as
// many as the limit holds; where one wave is more than the limit, the limit.
TEST(CudaBackendTest, FullLaunchesAreWholeWaves) {
    struct Case {
        int multiprocessors;
        std::uint32_t resident;
        std::uint32_t most;
        std::uint64_t threads;
    };
    const Case cases[] = {
        {82, 5, 262'144, 209'920},  // 4 waves of a 3090's 82 × 5 × 128
        {82, 7, 262'144, 220'416},
        {132, 16, 262'144, 262'144},  // one wave is more than the limit
        {1, 2, 600, 512},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(launch_threads({128, c.resident}, c.multiprocessors, c.most), c.threads)
            << c.multiprocessors << " " << c.resident;
    }
    // And a search's launches are.
    std::vector<EmulatedGpu> devices = gpus(1);
    devices[0].properties.multiprocessor_count = 1;
    Emulated gpu(devices, {.candidate_capacity = 1'048'576, .max_threads = 600,
                           .first_budget = 1'024});
    JobSpec spec = small_job();
    spec.method = Method::trend_direction;
    spec.seed_end = spec.seed_start + 2'000;
    spec.max_offset = 1'100;
    gpu.backend->search(spec, [](const Progress&) { return false; });
    EXPECT_EQ(gpu.runtime->launches().at(0).launch.threads, 512u);
}

// A chunk's short last slice takes a short time: tuning the budget on it would make the next
// launch as many times longer as the slice was short.
TEST(CudaBackendTest, AShortLastSliceLeavesTheBudgetAlone) {
    std::vector<EmulatedGpu> devices = gpus(1);
    // A full slice of 8 threads × 1,024 values takes a fifth of a second, the budget's aim.
    devices[0].value_time = std::chrono::nanoseconds(24'414);
    Emulated gpu(devices, {.candidate_capacity = 1'048'576, .max_threads = 8,
                           .first_budget = 1'024});
    JobSpec spec = small_job();
    spec.method = Method::lowest_delta_total;
    spec.drawings = {3, 17, 42};
    spec.seed_end = spec.seed_start + 15;
    spec.max_offset = 1'024 + 100 - 1;
    ASSERT_TRUE(gpu.backend->search(spec, {}).complete);
    const auto launches = gpu.runtime->launches();
    ASSERT_EQ(launches.size(), 4u);
    for (const auto& record : launches) {
        EXPECT_LE(record.launch.offset_count, 1'100u);
        EXPECT_NE(record.launch.flags, kFirstSlice | kLastSlice);
    }
}

// The first launch comes before any timing: a costly method's must be smaller, or on a GPU
// with slow doubles it runs for seconds before Stop is seen.
TEST(CudaBackendTest, TheFirstLaunchOfACostlyMethodIsSmaller) {
    // Returns how many pairs each thread gets in the first launch. The callback stops the search
    // at the first report, and only launch 0 is read, so no budget adapted from timing can affect
    // the result.
    const auto first_launch_values = [](Method method) {
        Emulated gpu(gpus(1));
        JobSpec spec = small_job();
        spec.method = method;
        spec.drawings = {3, 17, 42, 8, 25, 11, 30, 2};
        spec.seed_end = spec.seed_start + 1;
        // The offsets are many enough that the budget, not the size of the job, limits the first
        // launch; the equality with first_budget below depends on it.
        spec.max_offset = 20'000;
        gpu.backend->search(spec, [](const Progress&) { return false; });
        const LaunchParams first = gpu.runtime->launches().at(0).launch;
        return std::uint64_t{first.offset_count} * first.seeds_per_thread;
    };
    const std::uint64_t cheap = first_launch_values(Method::lowest_delta_total);
    EXPECT_EQ(cheap, CudaLimits{}.first_budget);
    // The costly methods may use at most an eighth and a quarter of the cheap one's values. For a
    // first budget of 4,096 that would be 512 and 1,024.
    EXPECT_LE(first_launch_values(Method::sliding_window_mae) * 8, cheap);
    EXPECT_LE(first_launch_values(Method::holt_winters) * 4, cheap);
}

TEST(CudaBackendTest, OneSeedWithOffsetZeroIsOneLaunchOfOnePair) {
    Emulated gpu(gpus(1));
    JobSpec spec = small_job();
    spec.seed_start = spec.seed_end = 77;
    spec.max_offset = 0;
    std::uint64_t reported = 0;
    const SearchResult result = gpu.backend->search(spec, [&](const Progress& p) {
        reported = p.pairs_done;
        return true;
    });
    // Exactly one launch also shows that detect_and_test, which ran earlier on this runtime,
    // leaves no launch in the record.
    ASSERT_EQ(gpu.runtime->launches().size(), 1u);
    const LaunchParams launch = gpu.runtime->launches()[0].launch;
    EXPECT_EQ(launch.threads, 1u);
    // When one slice covers all the offsets it is both first and last, so both flags are set
    // together.
    EXPECT_EQ(launch.flags, kFirstSlice | kLastSlice);
    EXPECT_EQ(reported, 1u);
    for (const auto& list : result.lists) {
        for (const Candidate& c : list) {
            EXPECT_EQ(c.seed, 77u);
            EXPECT_EQ(c.offset, 0u);
        }
    }
}

TEST(CudaBackendTest, CallbackThatAnswersFalseStopsWithoutLists) {
    Emulated gpu(gpus(2), {.candidate_capacity = 64, .max_threads = 1, .first_budget = 4'096});
    int calls = 0;
    const SearchResult result = gpu.backend->search(small_job(), [&](const Progress&) {
        ++calls;
        return false;
    });
    EXPECT_FALSE(result.complete);
    EXPECT_TRUE(result.lists.empty());
    // There are two devices, but once one report has been answered with false the other device
    // must not ask again.
    EXPECT_EQ(calls, 1);
    // The backend is still alive here, so the buffers must have been released by the search itself
    // and not by the backend's destructor.
    EXPECT_EQ(gpu.runtime->live_allocations(), 0u);
}

TEST(CudaBackendTest, AFailingRuntimeCallEndsTheSearchWithItsCheckText) {
    struct Case {
        const char* call;
        int after;
        const char* message;
    };
    const Case cases[] = {
        {"set_device", 1, "cudaSetDevice: out of memory"},
        {"allocate", 2, "cudaMalloc: out of memory"},
        {"fill_zero", 0, "cudaMemset: out of memory"},
        {"launch_scan", 1, "CUDA kernel launch error: out of memory"},
        {"synchronize", 2, "CUDA synchronization error: out of memory"},
        {"copy_to_host", 3, "cudaMemcpy: out of memory"},
    };
    for (const Case& c : cases) {
        Emulated gpu(gpus(2), {.candidate_capacity = 64, .max_threads = 1, .first_budget = 4'096});
        // The failure is armed after the constructor has run detection, so it strikes during the
        // search and not during setup. The after values differ so that calls fail at different
        // depths of the work.
        gpu.runtime->fail_call(c.call, testing::kOutOfMemory, c.after);
        try {
            gpu.backend->search(small_job(), {});
            ADD_FAILURE() << c.call << " did not fail";
        } catch (const std::runtime_error& error) {
            // The message is compared whole, because it must name the call that failed as well as
            // the runtime's reason.
            EXPECT_STREQ(error.what(), c.message);
        }
        // With two devices, a failure on one must still leave no buffer allocated on either when
        // the exception reaches the caller.
        EXPECT_EQ(gpu.runtime->live_allocations(), 0u) << c.call;
    }
}

TEST(CudaBackendTest, WithoutDevicesASearchValidatesFirstThenRefuses) {
    auto runtime = std::make_shared<EmulatedCuda>(std::vector<EmulatedGpu>{});
    auto backend = make_cuda_backend(runtime);
    // Finding no device is not an error at this point: detection returns an empty list, and only a
    // search refuses.
    EXPECT_TRUE(backend->detect_and_test().empty());
    JobSpec spec = small_job();
    try {
        backend->search(spec, {});
        ADD_FAILURE() << "searched without a device";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no compatible CUDA device available");
    }
    // There is still no device, so invalid_argument here shows that the job is checked before the
    // devices are.
    spec.keep = 0;
    EXPECT_THROW(backend->search(spec, {}), std::invalid_argument);
}

// The next budget is budget * 0.2 / seconds, but one step changes it by at most a factor of four
// either way, and the result stays between 1,024 and 16,777,216.
TEST(CudaBackendTest, BudgetAimsAtAFifthOfASecondWithinItsBounds) {
    struct Case {
        std::uint64_t budget;
        double seconds;
        std::uint64_t next;
    };
    // For 4,096 in 0.1 s the budget doubles to 8,192. In 0.001 s it would grow 200 times but is
    // held to four, and a time of zero is treated likewise. For 2,048 in 1 s the target is about
    // 410, the step limit gives 512, and the lower bound raises that to 1,024.
    const Case cases[] = {
        {4'096, 0.2, 4'096},    {4'096, 0.1, 8'192},
        {4'096, 0.001, 16'384}, {4'096, 0.0, 16'384},
        {8'192, 0.4, 4'096},    {8'192, 100.0, 2'048},
        {2'048, 1.0, 1'024},    {16'000'000, 0.01, 16'777'216},
        {1'024, 0.2, 1'024},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(adapt_budget(c.budget, c.seconds), c.next) << c.budget << " " << c.seconds;
    }
}

}  // namespace
}  // namespace ombrix::compute
