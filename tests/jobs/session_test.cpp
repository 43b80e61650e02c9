#include "jobs/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "compute/cuda/gpu_monitor.h"
#include "jobs/session_fixture.h"
#include "support/fake_backend.h"
#include "support/gate.h"
#include "support/log_recorder.h"

namespace ombrix::jobs {
namespace {

using api::Outcome;
using std::chrono::milliseconds;
using testing::FakeBackend;

compute::DeviceInfo test_gpu(int index, std::string name) {
    compute::DeviceInfo device(index);
    device.name = std::move(name);
    device.compatible = true;
    device.status = "Seed test passed";
    return device;
}

// Two candidates on the first list; the second list stays empty.
compute::SearchResult two_candidates() {
    return {.lists = {{{5, 0, 0.0}, {6, 1, 0.0}}, {}}, .complete = true};
}

api::Response<api::CompletedAnswer> receipt(std::size_t rejected = 0) {
    api::CompletedAnswer answer{
        .ingest_id = 41, .stored_in = "public", .received = 2, .saved = 2, .rejected = {}};
    for (std::size_t i = 0; i < rejected; ++i) {
        answer.rejected.push_back({.index = i,
                                   .seed = static_cast<std::uint32_t>(i),
                                   .offset = std::nullopt,
                                   .reason = fmt::format("reason {}", i)});
    }
    return testing::ok_response(answer);
}

class FakeJob : public SessionHarness {
public:
    // The job's thread logs until the session is gone, so the recorder must outlive it.
    ~FakeJob() { session_.reset(); }

    FakeBackend& use_backend(FakeBackend::Script script,
                             SubmitTiming timing = SessionHarness::fast_timing(),
                             milliseconds progress_interval = milliseconds(500)) {
        auto backend = std::make_unique<FakeBackend>(std::move(script));
        FakeBackend& fake = *backend;
        make_session(std::move(backend), {test_gpu(0, "GPU Zero")}, timing, progress_interval);
        return fake;
    }

    testing::LogRecorder log_;
};

TEST(JobSession, RunsAJobFromStartToSentResults) {
    FakeJob t;
    t.client_.completed.push(receipt());
    FakeBackend& backend = t.use_backend(FakeBackend::returning(two_candidates()));
    ASSERT_EQ(t.session_->start(t.request_), "");
    const JobStatus done = t.wait_for(State::done);
    EXPECT_EQ(t.session_->retry_submit(), "There is nothing to send again.");
    t.session_->shutdown();

    std::vector<std::pair<State, std::string>> steps;
    for (const auto& status : t.statuses()) {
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
    EXPECT_EQ(done.set_size, 4u);
    EXPECT_EQ(done.pairs_total, 1100u);
    EXPECT_EQ(done.pairs_done, 1100u);
    EXPECT_EQ(done.recompute_done, 2u);
    EXPECT_EQ(done.recompute_total, 2u);
    EXPECT_EQ(done.devices, std::vector<std::string>{"GPU Zero"});

    ASSERT_EQ(backend.specs().size(), 1u);
    const compute::JobSpec spec = backend.specs()[0];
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

TEST(JobSession, FailsWithTheReasonTheJobCannotRun) {
    struct Case {
        const char* name;
        std::function<void(FakeJob&)> arrange;
        std::string message;
        std::size_t searches;
    };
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
             t.drawings_ = testing::ok_response(drawings_of(std::vector<std::uint32_t>(70, 3)));
             t.request_.start_date = drawing_date(0);
             t.request_.end_date = drawing_date(64);
         },
         "The run has 65 drawings; a job can compare at most 64.", 0},
        {"refused by the rules",
         [](FakeJob& t) {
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
    t.request_.end_date = t.request_.start_date;
    FakeBackend& backend = t.use_backend(FakeBackend::returning(two_candidates()));
    ASSERT_EQ(t.session_->start(t.request_), "");
    EXPECT_EQ(t.wait_for(State::done).set_size, 1u);
    ASSERT_EQ(backend.specs().size(), 1u);
    EXPECT_EQ(backend.specs()[0].drawings, std::vector<std::uint32_t>{7});
}

TEST(JobSession, ReportsAFailedSearch) {
    FakeJob t;
    t.use_backend(FakeBackend::throwing("device lost"));
    ASSERT_EQ(t.session_->start(t.request_), "");
    EXPECT_EQ(t.wait_for(State::failed).message, "The search failed: device lost");
}

TEST(JobSession, GoesBackToIdleWhenTheSiteRequiresAnUpdate) {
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
        EXPECT_EQ(idle.request, StartRequest{});
        EXPECT_EQ(idle.message, "");
        t.session_->shutdown();
        EXPECT_TRUE(backend.specs().empty());
        EXPECT_EQ(t.log_.texts(spdlog::level::warn),
                  std::vector<std::string>{
                      "The job was not started: this version of Ombrix must be updated"});
        EXPECT_TRUE(t.log_.texts(spdlog::level::err).empty());
    }
}

TEST(JobSession, RefusesWhatDoesNotFitTheStateOfTheJob) {
    FakeJob t;
    FakeBackend& backend = t.use_backend(FakeBackend::until_stopped());
    EXPECT_EQ(t.session_->stop(), "No job is running.");
    ASSERT_EQ(t.session_->start(t.request_), "");
    t.wait_for(State::running);
    EXPECT_EQ(t.session_->start(t.request_), "A job is already running.");
    EXPECT_EQ(t.session_->new_job(), "A job is running; stop it first.");
    EXPECT_EQ(t.session_->retry_submit(), "There is nothing to send again.");
    EXPECT_EQ(t.session_->stop(), "");
    EXPECT_EQ(t.wait_for(State::stopped).message, "Stopped. Nothing was sent.");
    EXPECT_EQ(t.session_->stop(), "No job is running.");
    EXPECT_EQ(backend.specs().size(), 1u);
    EXPECT_TRUE(t.client_.bodies().empty());

    // A finished job is simply replaced by the next one.
    ASSERT_EQ(t.session_->start(t.request_), "");
    t.wait_for(State::running, t.statuses().size());
    t.session_->shutdown();
    EXPECT_EQ(t.session_->status().state, State::stopped);
    EXPECT_EQ(t.session_->start(t.request_), "The app is shutting down.");
    EXPECT_EQ(backend.specs().size(), 2u);
}

TEST(JobSession, StopsDuringTheAccountCheckWithoutSearching) {
    FakeJob t;
    t.during_check_ = [&t] { EXPECT_EQ(t.session_->stop(), ""); };
    FakeBackend& backend = t.use_backend(FakeBackend::returning(two_candidates()));
    ASSERT_EQ(t.session_->start(t.request_), "");
    t.wait_for(State::stopped);
    t.session_->shutdown();
    EXPECT_TRUE(backend.specs().empty());
    EXPECT_EQ(t.log_.texts(spdlog::level::info).back(), "The job was stopped; nothing was sent");
}

TEST(JobSession, AnswersAtOnceWhileTheSiteKeepsAnAccountCheckWaiting) {
    FakeJob t;
    testing::Gate site;
    std::atomic<int> checks{0};
    // The job's first check passes; every later one waits for a site that does not answer.
    t.during_check_ = [&] {
        if (++checks > 1) site.pass();
    };
    t.user_ = testing::ok_response(account("free"));
    t.client_.completed.push(testing::failed_response<api::CompletedAnswer>(
        Outcome::unauthorized, 401, "POST /completed failed: HTTP 401"));
    FakeBackend& backend = t.use_backend(FakeBackend::returning(two_candidates()));
    const auto promptly = [&](auto call) {
        return testing::answered_promptly(call, [&] { site.open(); });
    };

    ASSERT_EQ(t.session_->start(t.request_), "");
    t.wait_for(State::unsent);
    // The refused send checks the account again, and that check now waits.
    ASSERT_TRUE(site.wait_for_waiting(1));

    std::size_t before = t.statuses().size();
    EXPECT_EQ(promptly([&] { return t.session_->retry_submit(); }), "");
    EXPECT_EQ(t.statuses().at(before).state, State::submitting);
    EXPECT_EQ(t.statuses().at(before).message, "Sending the results…");
    t.wait_for(State::unsent, before);

    before = t.statuses().size();
    EXPECT_EQ(promptly([&] { return t.session_->new_job(); }), "");
    EXPECT_EQ(t.statuses().at(before).state, State::idle);

    before = t.statuses().size();
    EXPECT_EQ(promptly([&] { return t.session_->start(t.request_); }), "");
    EXPECT_EQ(t.statuses().at(before).state, State::checking);
    ASSERT_TRUE(site.wait_for_waiting(3));
    EXPECT_EQ(t.session_->stop(), "");
    t.wait_for(State::stopped, before);

    before = t.statuses().size();
    EXPECT_EQ(promptly([&] { return t.session_->start(t.request_); }), "");
    promptly([&] {
        t.session_->discard();
        return 0;
    });
    EXPECT_EQ(t.statuses().back().state, State::idle);
    EXPECT_EQ(t.session_->status().state, State::idle);

    site.open();
    t.session_->shutdown();
    EXPECT_EQ(t.client_.bodies().size(), 2u);
    EXPECT_EQ(backend.specs().size(), 1u);
}

// A page's discard and the job's live progress publish from two threads; a progress copied
// before the discard must not land after it, or the page shows a running job that is gone.
TEST(JobSession, ALateProgressNeverLandsAfterTheDiscard) {
    FakeJob t;
    t.use_backend(FakeBackend::until_stopped(), SessionHarness::fast_timing(), milliseconds(0));
    std::mutex landed_mutex;
    std::vector<State> landed;
    std::atomic<bool> discarding{false};
    std::atomic<bool> held{false};
    // The first live progress takes its time to land, until the discard has had its chance.
    t.during_status_ = [&](const JobStatus& status) {
        if (status.state == State::running && !held.exchange(true)) {
            while (!discarding) std::this_thread::sleep_for(milliseconds(1));
            std::this_thread::sleep_for(milliseconds(100));
        }
        std::lock_guard lock(landed_mutex);
        landed.push_back(status.state);
    };
    ASSERT_EQ(t.session_->start(t.request_), "");
    while (!held) std::this_thread::sleep_for(milliseconds(1));
    discarding = true;
    t.session_->discard();
    t.session_->shutdown();
    std::lock_guard lock(landed_mutex);
    ASSERT_FALSE(landed.empty());
    EXPECT_EQ(landed.back(), State::idle);
    EXPECT_EQ(t.session_->status().state, State::idle);
}

TEST(JobSession, StopEndsTheJobWhileTheSiteHangs) {
    for (const bool in_drawings : {false, true}) {
        SCOPED_TRACE(in_drawings);
        FakeJob t;
        testing::Gate site;
        (in_drawings ? t.during_drawings_ : t.during_check_) = [&] { site.pass(); };
        FakeBackend& backend = t.use_backend(FakeBackend::returning(two_candidates()));
        ASSERT_EQ(t.session_->start(t.request_), "");
        ASSERT_TRUE(site.wait_for_waiting(1));
        EXPECT_EQ(t.session_->stop(), "");
        EXPECT_EQ(t.wait_for(State::stopped).message, "Stopped. Nothing was sent.");
        // The exchange ends in the background and changes nothing.
        const std::size_t after_stop = t.statuses().size();
        site.open();
        t.session_->shutdown();
        EXPECT_EQ(t.statuses().size(), after_stop);
        EXPECT_EQ(t.session_->status().state, State::stopped);
        EXPECT_TRUE(backend.specs().empty());
    }
}

TEST(JobSession, AStopOnceTheResultsAreShownIsRefusedAndTheSendKeepsItsRepeats) {
    FakeJob t;
    t.client_.completed.push(testing::failed_response<api::CompletedAnswer>(
        Outcome::unreachable, 0, "POST /completed failed: connection refused"));
    std::optional<std::string> stop_answer;
    t.during_results_ = [&](const JobResults* results) {
        if (results && !stop_answer) stop_answer = t.session_->stop();
    };
    t.use_backend(FakeBackend::returning(two_candidates()));
    ASSERT_EQ(t.session_->start(t.request_), "");
    t.wait_for(State::unsent);
    t.session_->shutdown();
    EXPECT_EQ(stop_answer, "The results are being sent; wait for the answer.");
    EXPECT_EQ(t.client_.bodies().size(), 4u);
    EXPECT_EQ(t.log_.texts(spdlog::level::err),
              std::vector<std::string>{"POST /completed failed: connection refused (4 attempts); "
                                       "the results are kept for a retry"});
}

TEST(JobSession, AStopAcceptedWhileRescoringEndsTheJobWithNothingSent) {
    FakeJob t;
    t.client_.completed.push(receipt());
    std::atomic<bool> accepted{false};
    // The last re-scoring update: the moment before the results would go out.
    t.during_status_ = [&](const JobStatus& status) {
        if (status.state == State::recomputing && status.recompute_total > 0 &&
            status.recompute_done == status.recompute_total && !accepted) {
            accepted = t.session_->stop().empty();
        }
    };
    t.use_backend(FakeBackend::returning(two_candidates()));
    ASSERT_EQ(t.session_->start(t.request_), "");
    EXPECT_EQ(t.wait_for(State::stopped).message, "Stopped. Nothing was sent.");
    t.session_->shutdown();
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(t.client_.bodies().empty());
    EXPECT_FALSE(t.last_results());
    for (const auto& status : t.statuses()) EXPECT_NE(status.state, State::submitting);
}

TEST(JobSession, DiscardEndsAWaitingSubmissionAtOnceAndResets) {
    FakeJob t;
    t.client_.completed.push(testing::failed_response<api::CompletedAnswer>(
        Outcome::unreachable, 0, "POST /completed failed: connection refused"));
    SubmitTiming slow = SessionHarness::fast_timing();
    slow.first_delay = std::chrono::hours(1);
    t.use_backend(FakeBackend::returning(two_candidates()), slow);
    ASSERT_EQ(t.session_->start(t.request_), "");
    t.wait_for(State::submitting);
    EXPECT_EQ(t.session_->stop(), "The results are being sent; wait for the answer.");
    // Once the first send failed, the submission waits an hour before its repeat.
    for (int i = 0; i < 1000 && t.client_.bodies().empty(); ++i) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_EQ(t.client_.bodies().size(), 1u);
    t.session_->discard();

    EXPECT_EQ(t.session_->status().state, State::idle);
    EXPECT_EQ(t.statuses().back().state, State::idle);
    EXPECT_FALSE(t.last_results());
    EXPECT_EQ(t.session_->retry_submit(), "There is nothing to send again.");
    // Returns at once only if the wait ended: the job's thread is joined here.
    t.session_->shutdown();
    EXPECT_EQ(t.statuses().back().state, State::idle);
    EXPECT_EQ(t.client_.bodies().size(), 1u);
    EXPECT_EQ(t.log_.texts(spdlog::level::err),
              std::vector<std::string>{"POST /completed failed: connection refused (1 attempt); "
                                       "the results are kept for a retry"});
}

TEST(JobSession, KeepsUnsentResultsForARetry) {
    FakeJob t;
    for (int i = 0; i < 4; ++i) {
        t.client_.completed.push(
            testing::failed_response<api::CompletedAnswer>(Outcome::server_error, 503, "down"));
    }
    t.client_.completed.push(receipt(12));
    t.user_ = testing::ok_response(account("free"));
    t.use_backend(FakeBackend::returning(two_candidates()));
    ASSERT_EQ(t.session_->start(t.request_), "");
    EXPECT_EQ(t.wait_for(State::unsent).message, "Your results could not be sent.");
    auto results = t.last_results();
    ASSERT_TRUE(results);
    EXPECT_EQ(results->submission.state, SubmissionState::failed);
    EXPECT_TRUE(results->submission.retry);
    EXPECT_TRUE(results->submission.hidden);
    EXPECT_EQ(results->submission.error, "Your results could not be sent.");
    EXPECT_EQ(results->submission.answer_status, 503);
    EXPECT_EQ(results->submission.reason,
              "The site is having trouble (HTTP 503). Try again in a moment.");
    EXPECT_EQ(t.log_.texts(spdlog::level::err),
              std::vector<std::string>{"down (4 attempts); the results are kept for a retry"});

    const std::size_t before = t.statuses().size();
    ASSERT_EQ(t.session_->retry_submit(), "");
    EXPECT_EQ(t.session_->retry_submit(), "There is nothing to send again.");
    t.wait_for(State::done, before);
    t.session_->shutdown();
    results = t.last_results();
    ASSERT_TRUE(results);
    EXPECT_EQ(results->submission.state, SubmissionState::sent);
    EXPECT_FALSE(results->submission.hidden);
    EXPECT_FALSE(results->submission.retry);
    EXPECT_EQ(results->submission.reason, "");
    EXPECT_EQ(results->submission.rejected, 12u);
    EXPECT_EQ(
        results->submission.rejected_reasons,
        (std::vector<std::string>{"reason 0", "reason 1", "reason 2", "reason 3", "reason 4"}));
    const auto bodies = t.client_.bodies();
    ASSERT_EQ(bodies.size(), 5u);
    EXPECT_EQ(bodies.front(), bodies.back());

    const auto info = t.log_.texts(spdlog::level::info);
    const auto rejected_lines = std::count_if(
        info.begin(), info.end(), [](const auto& line) { return line.starts_with("  result "); });
    EXPECT_EQ(rejected_lines, 10);
    EXPECT_NE(
        std::find(info.begin(), info.end(), "  result 3 (seed 3, offset -) not stored: reason 3"),
        info.end());
    EXPECT_EQ(info.back(), "  ... and 2 more");
}

TEST(JobSession, NewJobDropsUnsentResults) {
    FakeJob t;
    t.client_.completed.push(
        testing::failed_response<api::CompletedAnswer>(Outcome::unreachable, 0, "offline"));
    SubmitTiming once = SessionHarness::fast_timing();
    once.retries = 0;
    t.use_backend(FakeBackend::returning(two_candidates()), once);
    ASSERT_EQ(t.session_->start(t.request_), "");
    t.wait_for(State::unsent);
    EXPECT_EQ(t.session_->new_job(), "");
    EXPECT_EQ(t.statuses().back().state, State::idle);
    EXPECT_FALSE(t.last_results());
    EXPECT_EQ(t.log_.texts(spdlog::level::info).back(),
              "The results and their unsent payload were discarded");
    EXPECT_EQ(t.session_->retry_submit(), "There is nothing to send again.");
}

// A refusal keeps the results in view for every plan; Retry only where sending the same body
// again can succeed, and a refused token or account has the account checked again.
TEST(JobSession, ARefusedSubmissionKeepsTheResultsAndOffersRetryOnlyWhereItCanSucceed) {
    struct Case {
        Outcome outcome;
        int status;
        std::string code;
        bool retry;
        std::string reason;
        int checks;
    };
    const std::vector<Case> cases = {
        {Outcome::forbidden, 403, "PLAN_REQUIRED", false,
         "Your plan does not let the site take these results.", 2},
        {Outcome::forbidden, 403, "ACCOUNT_INACTIVE", false,
         "The site does not take results from this account.", 2},
        {Outcome::rejected, 422, "INVALID_PAYLOAD", false,
         "The site could not accept these results as they were sent.", 1},
        {Outcome::not_found, 404, "", false,
         "The site no longer offers this game, so it cannot take its results.", 1},
        {Outcome::unauthorized, 401, "TOKEN_REVOKED", true,
         "The site no longer accepts this token.", 2},
        {Outcome::malformed, 200, "", true,
         "The site's answer could not be read, so whether it stored the results is not known.", 1},
    };
    for (const std::string tier : {"free", "premium_plus"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(tier + " " + c.code + " " + std::to_string(c.status));
            FakeJob t;
            t.user_ = testing::ok_response(account(tier));
            auto refusal = testing::failed_response<api::CompletedAnswer>(c.outcome, c.status,
                                                                          "POST /completed failed");
            refusal.code = c.code;
            refusal.site_message = "the site's own words";
            t.client_.completed.push(refusal);
            t.use_backend(FakeBackend::returning(two_candidates()));
            ASSERT_EQ(t.session_->start(t.request_), "");
            const JobStatus end = t.wait_for(c.retry ? State::unsent : State::done);
            EXPECT_EQ(end.message, c.retry ? "Your results could not be sent." : "");
            const auto results = t.last_results();
            ASSERT_TRUE(results);
            EXPECT_EQ(results->submission.state, SubmissionState::refused);
            EXPECT_EQ(results->submission.retry, c.retry);
            EXPECT_FALSE(results->submission.hidden);
            EXPECT_EQ(results->submission.reason, c.reason);
            EXPECT_EQ(results->submission.site_said, "the site's own words");
            EXPECT_EQ(results->submission.answer_status, c.status);
            EXPECT_EQ(results->submission.code, c.code);
            EXPECT_EQ(t.session_->retry_submit(), c.retry ? "" : "There is nothing to send again.");
            t.session_->shutdown();
            EXPECT_GE(t.user_checks(), c.checks);
            EXPECT_EQ(t.update_demands(), 0);
        }
    }
}

// A 426 on the send: the app is told to demand the update, and the results are kept to be
// sent by the new version, not retried by this one.
TEST(JobSession, AnUpdateDemandedOnTheSendKeepsTheResultsForAfterTheUpdate) {
    FakeJob t;
    t.user_ = testing::ok_response(account("free"));
    auto demand = testing::failed_response<api::CompletedAnswer>(
        Outcome::update_required, 426, "POST /completed failed: HTTP 426");
    demand.code = "UPDATE_REQUIRED";
    demand.minimum_version = "2.0.0";
    t.client_.completed.push(demand);
    t.use_backend(FakeBackend::returning(two_candidates()));
    ASSERT_EQ(t.session_->start(t.request_), "");
    EXPECT_EQ(t.wait_for(State::unsent).message, "Your results could not be sent.");
    const auto results = t.last_results();
    ASSERT_TRUE(results);
    EXPECT_TRUE(results->submission.kept_for_update);
    EXPECT_FALSE(results->submission.retry);
    EXPECT_FALSE(results->submission.hidden);
    EXPECT_EQ(t.session_->retry_submit(), "There is nothing to send again.");
    EXPECT_EQ(t.session_->new_job(), "");
    t.session_->shutdown();
    EXPECT_EQ(t.update_demands(), 1);
    EXPECT_EQ(t.client_.bodies().size(), 1u);
    const auto info = t.log_.texts(spdlog::level::info);
    EXPECT_EQ(
        std::find(info.begin(), info.end(), "The results and their unsent payload were discarded"),
        info.end())
        << "closing the results leaves them kept for the new version";
}

// A send whose answer was lost and that is sent again: every result is one the site holds.
TEST(JobSession, AlreadyStoredRejectionsAreCountedAsOnTheSite) {
    FakeJob t;
    api::CompletedAnswer answer{
        .ingest_id = 42, .stored_in = "public", .received = 7, .saved = 1, .rejected = {}};
    for (std::size_t i = 0; i < 6; ++i) {
        answer.rejected.push_back(
            {.index = i,
             .seed = static_cast<std::uint32_t>(i),
             .offset = 0,
             .reason = i == 5 ? "offset is above 100,000,000" : "already stored"});
    }
    t.client_.completed.push(testing::ok_response(answer));
    t.use_backend(FakeBackend::returning(two_candidates()));
    ASSERT_EQ(t.session_->start(t.request_), "");
    t.wait_for(State::done);
    t.session_->shutdown();
    const auto results = t.last_results();
    ASSERT_TRUE(results);
    EXPECT_EQ(results->submission.state, SubmissionState::sent);
    EXPECT_EQ(results->submission.rejected, 6u);
    EXPECT_EQ(results->submission.already_stored, 5u);
    EXPECT_FALSE(results->submission.retry);
}

TEST(JobSession, EndsDoneWithoutSendingWhenNothingIsWorthSending) {
    FakeJob t;
    t.use_backend(FakeBackend::returning({.lists = {{}, {}}, .complete = true}));
    ASSERT_EQ(t.session_->start(t.request_), "");
    EXPECT_EQ(t.wait_for(State::done).message, "");
    const auto results = t.last_results();
    ASSERT_TRUE(results);
    EXPECT_EQ(results->submission.state, SubmissionState::none);
    EXPECT_EQ(results->submission.error, "Nothing was sent: the job found no result to send.");
    EXPECT_TRUE(t.client_.bodies().empty());
    EXPECT_EQ(t.session_->retry_submit(), "There is nothing to send again.");
    EXPECT_EQ(t.log_.texts(spdlog::level::warn),
              std::vector<std::string>{"Nothing was sent: the job found no result to send"});
}

// Three reports with per-device counters, then the whole job at once.
FakeBackend::Script reporting_gpus() {
    return [](const compute::JobSpec& spec, const compute::ProgressCallback& progress) {
        const auto total = compute::pairs_total(spec);
        for (std::uint64_t i = 1; i <= 3; ++i) {
            std::this_thread::sleep_for(milliseconds(2));
            progress({i * 100, total, {{0, i * 60, 0.0}, {3, i * 40, 0.0}}});
        }
        auto result = two_candidates();
        result.complete = true;
        return result;
    };
}

TEST(JobSession, ThrottlesLiveProgressAndNamesTheDevices) {
    for (const auto interval : {milliseconds(0), std::chrono::milliseconds(3'600'000)}) {
        SCOPED_TRACE(interval.count());
        FakeJob t;
        t.client_.completed.push(receipt());
        t.use_backend(reporting_gpus(), SessionHarness::fast_timing(), interval);
        ASSERT_EQ(t.session_->start(t.request_), "");
        t.wait_for(State::done);
        std::vector<JobStatus> live;
        for (const auto& status : t.statuses()) {
            if (status.state == State::running && status.pairs_done > 0) live.push_back(status);
        }
        for (const auto& status : t.statuses()) {
            if (status.state != State::running) {
                EXPECT_TRUE(status.device_usage.empty());
            }
        }
        if (interval.count() > 0) {
            EXPECT_TRUE(live.empty());
            continue;
        }
        ASSERT_EQ(live.size(), 3u);
        EXPECT_EQ(live[2].pairs_done, 300u);
        ASSERT_EQ(live[2].device_usage.size(), 2u);
        EXPECT_EQ(live[2].device_usage[0].name, "GPU Zero");
        EXPECT_EQ(live[2].device_usage[1].index, 3);
        EXPECT_EQ(live[2].device_usage[1].name, "");
        EXPECT_GT(live[2].device_usage[1].pairs_per_second, 0.0);
        EXPECT_EQ(live[2].device_usage[1].utilization, 0);
        EXPECT_TRUE(live[2].device_usage[1].measured_by_app);
    }
}

class FixedMonitor : public compute::GpuMonitor {
public:
    std::vector<std::optional<int>> sample(
        const std::vector<compute::DeviceInfo>& devices) override {
        std::vector<std::optional<int>> readings(devices.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].name == "GPU Zero") readings[i] = 88;
        }
        return readings;
    }
    std::vector<std::optional<int>> temperatures(
        const std::vector<compute::DeviceInfo>& devices) override {
        std::vector<std::optional<int>> degrees(devices.size());
        if (!devices.empty()) degrees[0] = 66;
        return degrees;
    }
};

TEST(JobSession, ShowsTheMonitorsReadingWhereItHasOne) {
    FakeJob t;
    FixedMonitor monitor;
    t.monitor_ = &monitor;
    t.client_.completed.push(receipt());
    t.use_backend(reporting_gpus(), SessionHarness::fast_timing(), milliseconds(0));
    ASSERT_EQ(t.session_->start(t.request_), "");
    t.wait_for(State::done);
    std::vector<DeviceUsage> usage;
    for (const auto& status : t.statuses()) {
        if (status.state == State::running && !status.device_usage.empty()) {
            usage = status.device_usage;
        }
    }
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage[0].utilization, 88);
    EXPECT_FALSE(usage[0].measured_by_app);
    EXPECT_TRUE(usage[1].measured_by_app);
    EXPECT_EQ(usage[0].temperature, 66);
    EXPECT_EQ(usage[1].temperature, std::nullopt);
}

}  // namespace
}  // namespace ombrix::jobs
