#include "jobs/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "jobs/fake_job.h"
#include "support/gate.h"
#include "support/wait_until.h"

namespace ombrix::jobs {
namespace {

using api::Outcome;
using std::chrono::milliseconds;
using testing::FakeBackend;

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
            if (!testing::wait_until([&] { return discarding.load(); }, std::chrono::seconds(20))) {
                ADD_FAILURE() << "the test never went on to the discard";
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
        std::lock_guard lock(landed_mutex);
        landed.push_back(status.state);
    };
    ASSERT_EQ(t.session_->start(t.request_), "");
    const bool published =
        testing::wait_until([&] { return held.load(); }, std::chrono::seconds(20));
    discarding = true;
    t.session_->discard();
    t.session_->shutdown();
    ASSERT_TRUE(published) << "the job never published a live progress";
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
    ASSERT_TRUE(testing::wait_until([&] { return !t.client_.bodies().empty(); },
                                    std::chrono::seconds(20)))
        << "the first send never came";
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

}  // namespace
}  // namespace ombrix::jobs
