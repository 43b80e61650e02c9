/*
 * Checks what becomes of a job's results when the site takes them, fails, refuses them or demands
 * an update, and when there is nothing to send. Each test that sends queues the site's answers
 * before it starts the job, since the fake client hands them out to the sends that follow. It then
 * waits for the end state and compares the submission part of the last results, the log and what
 * `retry_submit` says. Where a test goes on to count calls or read the log's end, it shuts the
 * session down first.
 */
#include "jobs/session.h"

#include <gtest/gtest.h>

#include "jobs/fake_job.h"

namespace ombrix::jobs {
namespace {

using api::Outcome;
using testing::FakeBackend;

TEST(JobSession, KeepsUnsentResultsForARetry) {
    FakeJob t;
    // One failure for the first attempt and one for each of the three retries of `fast_timing`.
    // The job's own send uses up all four, which leaves the receipt queued below for the retry
    // made by hand.
    for (int i = 0; i < 4; ++i) {
        t.client_.completed.push(
            testing::failed_response<api::CompletedAnswer>(Outcome::server_error, 503, "down"));
    }
    t.client_.completed.push(receipt(12));
    // The plan matters here: on a free account the results stay hidden while they are unsent, and
    // show once the site has them.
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

    // Taken before the retry, so that the wait below looks only at statuses the retry itself
    // brings.
    const std::size_t before = t.statuses().size();
    ASSERT_EQ(t.session_->retry_submit(), "");
    // The first call has already claimed the kept results, so a second one cannot send them twice.
    EXPECT_EQ(t.session_->retry_submit(), "There is nothing to send again.");
    t.wait_for(State::done, before);
    t.session_->shutdown();
    results = t.last_results();
    ASSERT_TRUE(results);
    EXPECT_EQ(results->submission.state, SubmissionState::sent);
    EXPECT_FALSE(results->submission.hidden);
    EXPECT_FALSE(results->submission.retry);
    EXPECT_EQ(results->submission.reason, "");
    // All 12 rejections are counted, but only the first five reasons are kept with the results.
    EXPECT_EQ(results->submission.rejected, 12u);
    EXPECT_EQ(
        results->submission.rejected_reasons,
        (std::vector<std::string>{"reason 0", "reason 1", "reason 2", "reason 3", "reason 4"}));
    // Four failed attempts and one retry make five. The retry must send the very body of the first
    // attempt, not one built anew.
    const auto bodies = t.client_.bodies();
    ASSERT_EQ(bodies.size(), 5u);
    EXPECT_EQ(bodies.front(), bodies.back());

    // The log lists ten of the 12 rejections one by one and sums up the rest in its last line,
    // hence "2 more".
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
    // With no retries the single queued answer is enough to end the job as unsent.
    SubmitTiming once = SessionHarness::fast_timing();
    once.retries = 0;
    t.use_backend(FakeBackend::returning(two_candidates()), once);
    ASSERT_EQ(t.session_->start(t.request_), "");
    t.wait_for(State::unsent);
    EXPECT_EQ(t.session_->new_job(), "");
    // Read without waiting: `new_job` must have published the idle status by the time it returns.
    EXPECT_EQ(t.statuses().back().state, State::idle);
    // Dropping the results also has to reach the results hook as null, or the view would go on
    // showing them.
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
        // The least number of account checks expected: 1 for the start of the job, 2 where the
        // refusal calls for another.
        int checks;
    };
    // The two 403 cases differ only in their code, so the reason has to come from the code and not
    // from the status alone. The malformed case may be sent again although the site may hold the
    // results already: a repeat is then answered with "already stored" rejections.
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
            // A new job for each case, so that no queued answer, status or account check carries
            // over from the one before.
            FakeJob t;
            t.user_ = testing::ok_response(account(tier));
            auto refusal = testing::failed_response<api::CompletedAnswer>(c.outcome, c.status,
                                                                          "POST /completed failed");
            refusal.code = c.code;
            refusal.site_message = "the site's own words";
            t.client_.completed.push(refusal);
            t.use_backend(FakeBackend::returning(two_candidates()));
            ASSERT_EQ(t.session_->start(t.request_), "");
            // A refusal that cannot be retried ends as done with no message, since nothing is left
            // to do; one that can be retried ends as unsent.
            const JobStatus end = t.wait_for(c.retry ? State::unsent : State::done);
            EXPECT_EQ(end.message, c.retry ? "Your results could not be sent." : "");
            const auto results = t.last_results();
            ASSERT_TRUE(results);
            EXPECT_EQ(results->submission.state, SubmissionState::refused);
            EXPECT_EQ(results->submission.retry, c.retry);
            // Unlike a server error, a refusal hides nothing, on the free plan either.
            EXPECT_FALSE(results->submission.hidden);
            EXPECT_EQ(results->submission.reason, c.reason);
            EXPECT_EQ(results->submission.site_said, "the site's own words");
            EXPECT_EQ(results->submission.answer_status, c.status);
            EXPECT_EQ(results->submission.code, c.code);
            EXPECT_EQ(t.session_->retry_submit(), c.retry ? "" : "There is nothing to send again.");
            t.session_->shutdown();
            // A lower bound, read after the shutdown, so further checks do not fail the test.
            EXPECT_GE(t.user_checks(), c.checks);
            EXPECT_EQ(t.update_demands(), 0);
        }
    }
}

// A 426 on the send: the app is told to demand the update, and the results are kept to be
// sent by the new version, not retried by this one.
TEST(JobSession, AnUpdateDemandedOnTheSendKeepsTheResultsForAfterTheUpdate) {
    FakeJob t;
    // A free account again, to show that results kept for an update stay in view where those of a
    // failed send are hidden.
    t.user_ = testing::ok_response(account("free"));
    auto demand = testing::failed_response<api::CompletedAnswer>(
        Outcome::update_required, 426, "POST /completed failed: HTTP 426");
    demand.code = "UPDATE_REQUIRED";
    demand.minimum_version = "2.0.0";
    t.client_.completed.push(demand);
    t.use_backend(FakeBackend::returning(two_candidates()));
    ASSERT_EQ(t.session_->start(t.request_), "");
    // Unsent although no retry is offered: a plain refusal without a retry ends as done, but these
    // results still wait to be sent.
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
    // One body in all: neither the automatic retries nor `retry_submit` may send again after a
    // 426.
    EXPECT_EQ(t.client_.bodies().size(), 1u);
    // `new_job` logs a discard for ordinary unsent results, so the absence of that line shows that
    // these were treated differently.
    const auto info = t.log_.texts(spdlog::level::info);
    EXPECT_EQ(
        std::find(info.begin(), info.end(), "The results and their unsent payload were discarded"),
        info.end())
        << "closing the results leaves them kept for the new version";
}

// A send whose answer was lost and that is sent again: every result is one the site holds.
TEST(JobSession, AlreadyStoredRejectionsAreCountedAsOnTheSite) {
    FakeJob t;
    // The figures add up: 7 received are 1 saved and 6 rejected.
    api::CompletedAnswer answer{
        .ingest_id = 42, .stored_in = "public", .received = 7, .saved = 1, .rejected = {}};
    // Indexes 0 to 4 are already stored and index 5 fails for another reason, so the test can tell
    // the two counts apart.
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
    // `rejected` still includes the five already stored; `already_stored` is a part of it, not a
    // separate sum.
    EXPECT_EQ(results->submission.rejected, 6u);
    EXPECT_EQ(results->submission.already_stored, 5u);
    EXPECT_FALSE(results->submission.retry);
}

TEST(JobSession, EndsDoneWithoutSendingWhenNothingIsWorthSending) {
    FakeJob t;
    // Two empty lists from a search that ran to its end: finding nothing is a normal finish, not a
    // failure.
    t.use_backend(FakeBackend::returning({.lists = {{}, {}}, .complete = true}));
    ASSERT_EQ(t.session_->start(t.request_), "");
    EXPECT_EQ(t.wait_for(State::done).message, "");
    const auto results = t.last_results();
    ASSERT_TRUE(results);
    // `none` sets this apart from a failed or refused send: no attempt was made, so no answer is
    // queued and no body recorded.
    EXPECT_EQ(results->submission.state, SubmissionState::none);
    EXPECT_EQ(results->submission.error, "Nothing was sent: the job found no result to send.");
    EXPECT_TRUE(t.client_.bodies().empty());
    // With no payload built there is nothing to retry, the same answer as after a finished send.
    EXPECT_EQ(t.session_->retry_submit(), "There is nothing to send again.");
    EXPECT_EQ(t.log_.texts(spdlog::level::warn),
              std::vector<std::string>{"Nothing was sent: the job found no result to send"});
}

}  // namespace
}  // namespace ombrix::jobs
