// Seeds in flight: a search of few seeds and deep offsets, stopped between the slices of its
// seeds again and again on the processor (scalar and in lanes) and on an emulated GPU, keeps
// every offset it scanned (a Stop loses nothing) and, taken up each time on the other backend
// too, ends with exactly the uninterrupted lists.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "compute/backend.h"
#include "compute/cuda/cuda_backend.h"
#include "emulated_cuda.h"
#include "random_jobs.h"
#include "same_lists.h"

namespace ombrix::compute {
namespace {

using testing::expect_same_lists;

struct Named {
    std::string name;
    std::unique_ptr<Backend> backend;
    bool one_worker;  // then a stop keeps exactly the pairs last reported
};

std::vector<Named> backends() {
    std::vector<Named> all;
    all.push_back({"processor, scalar", make_cpu_backend(1, false), true});
    all.push_back({"processor, lanes", make_cpu_backend(2, true), false});
    std::vector<testing::EmulatedGpu> gpus(1);
    gpus[0].properties = testing::rtx_properties(1);
    auto runtime = std::make_shared<testing::EmulatedCuda>(std::move(gpus));
    all.push_back({"emulated GPU",
                   make_cuda_backend(runtime, {.candidate_capacity = 4'096,
                                               .max_threads = 8,
                                               .first_budget = 1'024}),
                   true});
    for (Named& named : all) named.backend->detect_and_test();
    return all;
}

TEST(SeedsInFlightTest, StopsBetweenSlicesLoseNothingAndResumeToTheUninterruptedLists) {
    std::mt19937 random(41);
    std::vector<Named> all = backends();
    for (Method method : kMethods) {
        JobSpec spec = testing::random_job(random, method);
        spec.seed_end = spec.seed_start + 9;
        spec.max_offset = 150'000;  // far more than a first slice, on every backend
        spec.keep = 4;
        const SearchResult whole = all[1].backend->search(spec, {});
        ASSERT_TRUE(whole.complete);

        SearchState state;
        std::uint64_t kept_before = 0;
        bool in_flight_seen = false;
        for (int run = 0;; ++run) {
            ASSERT_LT(run, 400) << "a run kept nothing";
            Named& named = all[static_cast<std::size_t>(run) % all.size()];
            const std::string what = std::string(method_info(method).id) + ", " + named.name;
            SearchLedger ledger(spec, state);
            std::uint64_t last_report = 0;
            int reports = 0;
            const SearchResult result =
                named.backend->search(spec, ledger, [&](const Progress& p) {
                    last_report = p.pairs_done;
                    return ++reports < 2;
                });
            state = ledger.state();
            in_flight_seen = in_flight_seen || !state.in_flight.empty();
            const std::uint64_t kept = ledger.pairs_done();
            EXPECT_GE(kept, last_report) << what << ": the stop lost scanned offsets";
            if (named.one_worker && !result.complete) {
                EXPECT_EQ(kept, last_report) << what;
            }
            // Each run adds work, but one that finds everything done by the run before.
            EXPECT_TRUE(kept > kept_before || kept == pairs_total(spec)) << what;
            kept_before = kept;
            if (result.complete) {
                expect_same_lists(result.lists, whole.lists, what);
                break;
            }
        }
        EXPECT_TRUE(in_flight_seen) << method_info(method).id << ": no stop came between slices";
    }
}

}  // namespace
}  // namespace ombrix::compute
