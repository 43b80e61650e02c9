// A real small job on the processor backend, from the page's start command to the body posted
// to the site.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "compute/backend.h"
#include "compute/recompute.h"
#include "jobs/session_fixture.h"

namespace ombrix::jobs {
namespace {

// The search is not scripted here, so the posted values are not fixed in the test: each hit count
// and total is worked out again with compute::evaluate_pair from the posted seed and offset, which
// shows that the body describes the pair it names.
TEST(ProcessorJob, SearchesRescoresAndSendsTheBestSeeds) {
    SessionHarness t;
    auto backend = compute::make_cpu_backend();
    auto devices = backend->detect_and_test();
    t.client_.completed.push(testing::ok_response(api::CompletedAnswer{
        .ingest_id = 1, .stored_in = "public", .received = 300, .saved = 300, .rejected = {}}));
    t.make_session(std::move(backend), devices);
    // The text passes through fmt, so each literal brace is doubled and the two empty pairs take
    // the dates.
    const std::string command = fmt::format(
        R"({{"type":"start","scope":"public","game_id":17,"algorithm":"lowest_delta_total",)"
        R"("start_date":"{}","end_date":"{}","seed_start":0,"seed_end":299,"max_offset":20}})",
        drawing_date(1), drawing_date(4));
    const auto start = std::get<app::Start>(app::parse_command("start", command));

    ASSERT_EQ(t.session_->start(start.request), "");
    const JobStatus done = t.wait_for(State::done);
    t.session_->shutdown();
    // Offsets run from 0 to 20 inclusive, so 300 seeds give 300 × 21 = 6300 pairs.
    EXPECT_EQ(done.pairs_done, 300u * 21u);
    for (const auto& status : t.statuses()) EXPECT_TRUE(status.device_usage.empty());

    const auto bodies = t.client_.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    const auto body = nlohmann::json::parse(bodies[0]);
    EXPECT_EQ(body["algorithm"], "lowest_delta_total");
    EXPECT_EQ(body["devices"][0]["status"], "CPU fallback");
    EXPECT_EQ(body["game_id"], 17);
    const auto& results = body["results"];
    // One candidate per seed on the first list, every seed kept.
    ASSERT_EQ(results.size(), 300u);
    // Must mirror the command: dates 1 to 4 of the fixture's drawings pick the positions 7, 1, 9,
    // 4, and the game's odds of 10 become the range.
    const compute::JobSpec spec{.method = compute::Method::lowest_delta_total,
                                .seed_start = 0,
                                .seed_end = 299,
                                .max_offset = 20,
                                .range = 10,
                                .drawings = {7, 1, 9, 4},
                                .keep = 1000};
    // Starting at 0 also rules out a negative first total. After that, equal totals may follow
    // each other but a smaller one may not.
    std::int64_t previous = 0;
    for (const auto& result : results) {
        const auto expected = compute::evaluate_pair(spec, result["seed"], result["offset"]);
        EXPECT_EQ(result["hits"], expected.hits);
        EXPECT_EQ(result["delta_total"], std::get<std::int64_t>(expected.fields[0].second));
        EXPECT_GE(result["delta_total"].get<std::int64_t>(), previous);
        previous = result["delta_total"];
    }
}

}  // namespace
}  // namespace ombrix::jobs
