#include "jobs/submit.h"

#include <gtest/gtest.h>

#include "support/fake_site_client.h"
#include "support/log_recorder.h"

namespace ombrix::jobs {
namespace {

using api::Outcome;
using std::chrono::milliseconds;
using testing::FakeSiteClient;

// Failed answers carry the outcome's own name as their text, so a test needs to give nothing but
// the outcome.
api::Response<api::CompletedAnswer> answer(Outcome outcome) {
    if (outcome == Outcome::ok) return testing::ok_response(api::CompletedAnswer{});
    return testing::failed_response<api::CompletedAnswer>(outcome, 0,
                                                          std::string(api::to_string(outcome)));
}

struct Schedule {
    const char* name;
    std::vector<Outcome> answers;
    // What the callback returns for a real pause; false means the pause was cut short and submit
    // has to stop.
    bool wait_answer;
    Outcome outcome;
    // Counts sends including the first, so three repeats give 4.
    std::uint32_t attempts;
    std::vector<milliseconds> waits;
    bool interrupted;
};

TEST(Submit, FollowsTheRepeatAndRateLimitSchedule) {
    // With default timing the repeat delay doubles: 2000, 4000, 8000 ms. A rate limit waits 60000
    // ms once and does not advance the doubling, hence 2000, 60000, 4000 in the mixed case. A
    // second rate limit ends the send even though an ok is still queued.
    const std::vector<Schedule> schedules = {
        {"three unreachable, then ok",
         {Outcome::unreachable, Outcome::unreachable, Outcome::unreachable, Outcome::ok},
         true,
         Outcome::ok,
         4,
         {milliseconds(2000), milliseconds(4000), milliseconds(8000)},
         false},
        {"a failing site, every repeat used",
         {Outcome::server_error},
         true,
         Outcome::server_error,
         4,
         {milliseconds(2000), milliseconds(4000), milliseconds(8000)},
         false},
        {"one rate limit",
         {Outcome::rate_limited, Outcome::ok},
         true,
         Outcome::ok,
         2,
         {milliseconds(60000)},
         false},
        {"two rate limits",
         {Outcome::rate_limited, Outcome::rate_limited, Outcome::ok},
         true,
         Outcome::rate_limited,
         2,
         {milliseconds(60000)},
         false},
        {"a rate limit leaves the repeat delay as it was",
         {Outcome::unreachable, Outcome::rate_limited, Outcome::server_error, Outcome::ok},
         true,
         Outcome::ok,
         4,
         {milliseconds(2000), milliseconds(60000), milliseconds(4000)},
         false},
        {"a refusal is not repeated",
         {Outcome::unauthorized, Outcome::ok},
         true,
         Outcome::unauthorized,
         1,
         {},
         false},
        {"a stopped wait ends the send",
         {Outcome::unreachable, Outcome::ok},
         false,
         Outcome::unreachable,
         1,
         {milliseconds(2000)},
         true},
    };
    for (const Schedule& schedule : schedules) {
        SCOPED_TRACE(schedule.name);
        FakeSiteClient client;
        // The always failing case queues one answer for four sends, so it relies on the fake
        // giving its last answer again.
        for (const Outcome outcome : schedule.answers) client.completed.push(answer(outcome));
        std::vector<milliseconds> waits;
        // Zero waits only ask whether sending may go on: here it may, until a pause is cut.
        const auto result = submit(client, "{\"x\":1}", SubmitTiming{}, [&](milliseconds duration) {
            if (duration == milliseconds::zero()) return true;
            waits.push_back(duration);
            return schedule.wait_answer;
        });
        EXPECT_EQ(result.outcome, schedule.outcome);
        EXPECT_EQ(result.attempts, schedule.attempts);
        EXPECT_EQ(waits, schedule.waits);
        EXPECT_EQ(result.interrupted, schedule.interrupted);
        // Each repeat must send the same body unchanged; the vector's length checks the number of
        // sends a second time.
        EXPECT_EQ(client.bodies(), std::vector<std::string>(schedule.attempts, "{\"x\":1}"));
    }
}

TEST(Submit, WarnsBeforeEveryRepeat) {
    testing::LogRecorder log;
    FakeSiteClient client;
    client.completed.push(answer(Outcome::unreachable));
    client.completed.push(answer(Outcome::rate_limited));
    client.completed.push(answer(Outcome::ok));
    const SubmitTiming timing{
        .retries = 2, .first_delay = milliseconds(30), .rate_limit_delay = milliseconds(1500)};
    std::vector<api::Attempt> told;
    const auto before = std::chrono::system_clock::now();
    submit(
        client, "{}", timing, [](milliseconds) { return true; },
        [&](const api::Attempt& attempt) { told.push_back(attempt); });
    EXPECT_EQ(log.texts(spdlog::level::warn),
              (std::vector<std::string>{"unreachable; sending again in 30 ms (1 of 2)",
                                        "rate limited; sending again in 1 s"}));
    // Each wait names the try that failed and when the next starts; each later try, itself.
    struct Told {
        int number;
        int of;
        std::optional<milliseconds> wait;
    };
    const std::vector<Told> expected = {{1, 3, milliseconds(30)},
                                        {2, 3, std::nullopt},
                                        {2, 4, milliseconds(1500)},
                                        {3, 4, std::nullopt}};
    ASSERT_EQ(told.size(), expected.size());
    for (std::size_t i = 0; i < told.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(told[i].request, "POST /completed");
        EXPECT_EQ(told[i].number, expected[i].number);
        EXPECT_EQ(told[i].of, expected[i].of);
        ASSERT_EQ(told[i].next_at.has_value(), expected[i].wait.has_value());
        if (expected[i].wait) {
            EXPECT_GE(*told[i].next_at, before + *expected[i].wait);
        }
    }
}

// Shutdown cancels the send under way: its failure must not promise a repeat.
TEST(Submit, ASendCutOffAnnouncesNoRepeat) {
    testing::LogRecorder log;
    FakeSiteClient client;
    client.completed.push(answer(Outcome::unreachable));
    // Refusing even the zero wait is what differs from the stopped wait in the schedule above:
    // submit learns that it may not go on before it announces a pause.
    const auto result = submit(client, "{}", SubmitTiming{}, [](milliseconds) { return false; });
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(result.attempts, 1u);
    EXPECT_TRUE(log.texts(spdlog::level::warn).empty());
}

}  // namespace
}  // namespace ombrix::jobs
