#include "jobs/session.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jobs/fake_job.h"

namespace ombrix::jobs {
namespace {

using api::Outcome;
using testing::FakeBackend;

// The plain path, checked at each place where it shows: the states, the spec given to the search,
// the posted body, the results message and the log.
TEST(JobSession, RunsAJobFromStartToSentResults) {
    FakeJob t;
    t.client_.completed.push(receipt());
    FakeBackend& backend = t.use_backend(FakeBackend::returning(two_candidates()));
    ASSERT_EQ(t.session_->start(t.request_), "");
    const JobStatus done = t.wait_for(State::done);
    // A successful send leaves no payload behind, so there is nothing for a retry.
    EXPECT_EQ(t.session_->retry_submit(), "There is nothing to send again.");
    t.session_->shutdown();

    std::vector<std::pair<State, std::string>> steps;
    for (const auto& status : t.statuses()) {
        // Progress repeats a state with the same message, so only a change of either adds a step.
        if (steps.empty() || steps.back() != std::pair(status.state, status.message)) {
            steps.emplace_back(status.state, status.message);
        }
    }
    EXPECT_EQ(steps, (std::vector<std::pair<State, std::string>>{
                         {State::checking, "Checking your account…"},
                         {State::checking, "Fetching the drawings…"},
                         {State::running, "Searching…"},
                         {State::recomputing, "Checking the best seeds…"},
                         {State::submitting, "Sending the results…"},
                         {State::done, ""}}));
    EXPECT_EQ(done.game_name, "Daily Ten");
    // Both end dates count: drawings 1, 2, 3 and 4.
    EXPECT_EQ(done.set_size, 4u);
    // 100 seeds times 11 offsets, since offset 10 is included.
    EXPECT_EQ(done.pairs_total, 1100u);
    EXPECT_EQ(done.pairs_done, 1100u);
    EXPECT_EQ(done.recompute_done, 2u);
    EXPECT_EQ(done.recompute_total, 2u);
    EXPECT_EQ(done.devices, std::vector<std::string>{"GPU Zero"});

    ASSERT_EQ(backend.specs().size(), 1u);
    const compute::JobSpec spec = backend.specs()[0];
    // The positions at indexes 1 to 4 of the fixture's list, in order of date.
    EXPECT_EQ(spec.drawings, (std::vector<std::uint32_t>{7, 1, 9, 4}));
    EXPECT_EQ(spec.range, 10u);
    EXPECT_EQ(spec.keep, 1000u);
    EXPECT_EQ(spec.max_offset, 10u);

    ASSERT_EQ(t.client_.bodies().size(), 1u);
    const auto body = nlohmann::json::parse(t.client_.bodies()[0]);
    EXPECT_EQ(body["results"].size(), 2u);
    EXPECT_EQ(body["devices"][0]["name"], "GPU Zero");
    const auto results = t.last_results();
    ASSERT_TRUE(results);
    EXPECT_EQ(results->submission.state, SubmissionState::sent);
    EXPECT_EQ(results->submission.sent, 2u);
    EXPECT_EQ(results->submission.stored_in, "public");
    EXPECT_FALSE(results->submission.hidden);

    const auto info = t.log_.texts(spdlog::level::info);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info[0], fmt::format("Job: Lowest Delta Total (public), game 17, drawings {} to {}, "
                                   "seeds 0-99, offsets 0-10",
                                   drawing_date(1), drawing_date(4)));
    EXPECT_NE(std::find(info.begin(), info.end(),
                        "POST /completed: HTTP 200, ingest 41, stored in public, received 2, "
                        "saved 2, rejected 0"),
              info.end());
}

// These reasons are found after start has accepted the request, so start answers with an empty
// string and the message arrives as a failed status and one error line in the log.
TEST(JobSession, FailsWithTheReasonTheJobCannotRun) {
    // arrange runs before use_backend, so it may change fields of the harness, but session_ is
    // still null.
    struct Case {
        const char* name;
        std::function<void(FakeJob&)> arrange;
        std::string message;
        std::size_t searches;
    };
    // The first two dates lie outside 2024-01-01 to 2024-01-10, the ten drawings the fixture has.
    // The last case throws inside the job, which must turn the exception into a failed status
    // instead of letting it end the process.
    const std::vector<Case> cases = {
        {"no start date", [](FakeJob& t) { t.request_.start_date = "2023-12-31"; },
         "The start date is not a drawing of this game.", 0},
        {"no end date", [](FakeJob& t) { t.request_.end_date = "2025-01-01"; },
         "The end date is not a drawing of this game.", 0},
        {"end before start",
         [](FakeJob& t) {
             t.request_.start_date = drawing_date(5);
             t.request_.end_date = drawing_date(2);
         },
         "The end date is before the start date.", 0},
        {"65 drawings",
         [](FakeJob& t) {
             // 70 drawings leave room for both dates; indexes 0 to 64 inclusive make 65, one above
             // the limit.
             t.drawings_ = testing::ok_response(drawings_of(std::vector<std::uint32_t>(70, 3)));
             t.request_.start_date = drawing_date(0);
             t.request_.end_date = drawing_date(64);
         },
         "The run has 65 drawings; a job can compare at most 64.", 0},
        {"refused by the rules",
         [](FakeJob& t) {
             // The run also has too few drawings for this method, so the message shows that the
             // account's tier is judged first.
             t.user_ = testing::ok_response(account("free"));
             t.request_.method = compute::Method::sliding_window_mae;
         },
         "Sliding Window MAE needs Premium Plus.", 0},
        {"inactive account", [](FakeJob& t) { t.user_.value.token_status = "revoked"; },
         "The token or the account is not active.", 0},
        {"site unreachable",
         [](FakeJob& t) {
             t.user_ = testing::failed_response<api::User>(Outcome::unreachable, 0, "");
         },
         "Ombrix could not reach the site. Check the connection and try again.", 0},
        {"game gone", [](FakeJob& t) { t.game_.reset(); },
         "The game is not on the list any more. Refresh the games.", 0},
        {"drawings failed",
         [](FakeJob& t) {
             t.drawings_ = testing::failed_response<std::vector<api::Drawing>>(
                 Outcome::server_error, 503, "GET /games/17/drawings failed: HTTP 503");
         },
         "The site is having trouble (HTTP 503). Try again in a moment.", 0},
        {"too few drawings for the method",
         [](FakeJob& t) {
             t.request_.scope = protocol::Scope::private_;
             // The default account may use this method, so the rules let it through and the four
             // drawings fall short of six.
             t.request_.method = compute::Method::sliding_window_mae;
         },
         "Sliding Window MAE needs at least 6 drawings.", 0},
        {"an exception in a step",
         [](FakeJob& t) { t.during_check_ = [] { throw std::runtime_error("no memory"); }; },
         "Unexpected error: no memory", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeJob t;
        c.arrange(t);
        FakeBackend& backend = t.use_backend(FakeBackend::returning(two_candidates()));
        ASSERT_EQ(t.session_->start(t.request_), "");
        EXPECT_EQ(t.wait_for(State::failed).message, c.message);
        // Ends the job's thread first, so that a late search or log line would be counted below.
        t.session_->shutdown();
        EXPECT_EQ(backend.specs().size(), c.searches);
        EXPECT_EQ(t.log_.texts(spdlog::level::err),
                  std::vector<std::string>{"The job cannot run: " + c.message});
        EXPECT_TRUE(t.client_.bodies().empty());
    }
}

TEST(JobSession, ComparesOneDrawingWhenTheDatesAreEqual) {
    FakeJob t;
    t.client_.completed.push(receipt());
    // Leaves index 1 alone, whose position is 7; equal dates are a valid run and not an empty one.
    t.request_.end_date = t.request_.start_date;
    FakeBackend& backend = t.use_backend(FakeBackend::returning(two_candidates()));
    ASSERT_EQ(t.session_->start(t.request_), "");
    EXPECT_EQ(t.wait_for(State::done).set_size, 1u);
    ASSERT_EQ(backend.specs().size(), 1u);
    EXPECT_EQ(backend.specs()[0].drawings, std::vector<std::uint32_t>{7});
}

TEST(JobSession, ReportsAFailedSearch) {
    FakeJob t;
    // The session puts its own prefix before the exception's text.
    t.use_backend(FakeBackend::throwing("device lost"));
    ASSERT_EQ(t.session_->start(t.request_), "");
    EXPECT_EQ(t.wait_for(State::failed).message, "The search failed: device lost");
}

TEST(JobSession, GoesBackToIdleWhenTheSiteRequiresAnUpdate) {
    // The demand can come as a flag in a good account answer or as the outcome of the drawings
    // request; both must end alike.
    for (const bool from_drawings : {false, true}) {
        SCOPED_TRACE(from_drawings);
        FakeJob t;
        if (from_drawings) {
            t.drawings_ = testing::failed_response<std::vector<api::Drawing>>(
                Outcome::update_required, 426, "update", "UPDATE_REQUIRED");
        } else {
            t.user_.value.update_required = true;
        }
        FakeBackend& backend = t.use_backend(FakeBackend::returning(two_candidates()));
        ASSERT_EQ(t.session_->start(t.request_), "");
        const JobStatus idle = t.wait_for(State::idle);
        // The request is reset as well, so idle carries nothing of the job that was dropped.
        EXPECT_EQ(idle.request, StartRequest{});
        EXPECT_EQ(idle.message, "");
        t.session_->shutdown();
        EXPECT_TRUE(backend.specs().empty());
        EXPECT_EQ(t.log_.texts(spdlog::level::warn),
                  std::vector<std::string>{
                      "The job was not started: this version of Ombrix must be updated"});
        // A required update is a warning and not a job failure.
        EXPECT_TRUE(t.log_.texts(spdlog::level::err).empty());
    }
}

TEST(JobSession, RefusesWhatDoesNotFitTheStateOfTheJob) {
    FakeJob t;
    // The script searches until it is told to stop, which keeps the job in running while the calls
    // are tried.
    FakeBackend& backend = t.use_backend(FakeBackend::until_stopped());
    EXPECT_EQ(t.session_->stop(), "No job is running.");
    ASSERT_EQ(t.session_->start(t.request_), "");
    // Without this wait the calls below could meet the job while it is still checking.
    t.wait_for(State::running);
    EXPECT_EQ(t.session_->start(t.request_), "A job is already running.");
    EXPECT_EQ(t.session_->new_job(), "A job is running; stop it first.");
    EXPECT_EQ(t.session_->retry_submit(), "There is nothing to send again.");
    EXPECT_EQ(t.session_->stop(), "");
    EXPECT_EQ(t.wait_for(State::stopped).message, "Stopped. Nothing was sent.");
    EXPECT_EQ(t.session_->stop(), "No job is running.");
    // The refused start must not have begun a second search.
    EXPECT_EQ(backend.specs().size(), 1u);
    EXPECT_TRUE(t.client_.bodies().empty());

    // A finished job is simply replaced by the next one.
    ASSERT_EQ(t.session_->start(t.request_), "");
    t.wait_for(State::running, t.statuses().size());
    // Shutdown also ends a running search: the state becomes stopped, and later starts are
    // refused.
    t.session_->shutdown();
    EXPECT_EQ(t.session_->status().state, State::stopped);
    EXPECT_EQ(t.session_->start(t.request_), "The app is shutting down.");
    EXPECT_EQ(backend.specs().size(), 2u);
}

}  // namespace
}  // namespace ombrix::jobs
