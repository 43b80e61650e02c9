// Results the site did not take, on the real processor backend: offered after a restart and
// sent once; kept whole when the disk is full while the site is down; marked as sent with the
// answer unseen when a kill or a shutdown cuts a send off; and kept and offered, not in the
// way, while new jobs run.

#include <gtest/gtest.h>

#include <thread>

#include "jobs/kept_harness.h"
#include "support/file_limits.h"

namespace ombrix::jobs {
namespace {

namespace fs = std::filesystem;

TEST(KeptUnsent, UnsentResultsAreOfferedAfterARestartAndSentOnce) {
    TempDir dir;
    std::string body;
    {
        KeptHarness first(dir.path, "a@example.com");
        first.request_.seed_end = 99;
        first.client_.completed.push(site_down());
        ASSERT_EQ(first.session_->start(first.request_), "");
        first.wait_for(State::unsent);
        body = first.client_.bodies().back();
    }
    KeptHarness t(dir.path, "a@example.com");
    t.offer();
    const auto offered = t.session_->status().unsent_kept;
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->game_name, "Daily Ten");
    EXPECT_GT(offered->count, 0u);
    EXPECT_FALSE(offered->answer_unseen);  // the site answered 503

    EXPECT_EQ(t.session_->retry_unsent(refuse), refuse());
    EXPECT_TRUE(t.session_->status().unsent_kept);
    t.client_.completed.push(testing::ok_response(receipt()));
    ASSERT_EQ(t.session_->retry_unsent(), "");
    t.wait_for(State::done);
    ASSERT_EQ(t.client_.bodies().size(), 1u);
    EXPECT_EQ(t.client_.bodies()[0], body);

    // Stored by the site: a later run has nothing to offer or send.
    KeptHarness later(dir.path, "a@example.com");
    later.offer();
    EXPECT_FALSE(later.session_->status().unsent_kept);
    EXPECT_EQ(later.session_->retry_unsent(), "There are no unsent results to send.");
}

// The disk fills once the search has kept its last restore point; the site is down. Nothing
// is lost: the results are kept in memory and said to be, the restore point stays until they
// are on the disk, and they are written at shutdown once there is room, or else the search is
// offered again after the restart.
TEST(KeptUnsent, AFullDiskWhileTheSiteIsDownLosesNothing) {
    for (const bool room_at_shutdown : {false, true}) {
        TempDir dir;
        std::string key;
        {
            std::optional<testing::FileSizeLimit> full;  // outlives the session's last chance
            KeptHarness t(dir.path, "a@example.com");
            key = t.key();
            t.request_.seed_end = 99;
            t.client_.completed.push(site_down());
            t.during_status_ = [&](const JobStatus& status) {
                if (status.state == State::recomputing && !full) full.emplace(0);
            };
            ASSERT_EQ(t.session_->start(t.request_), "");
            const JobStatus unsent = t.wait_for(State::unsent);
            EXPECT_NE(unsent.kept_notice.find("kept while Ombrix runs"), std::string::npos)
                << unsent.kept_notice;
            EXPECT_TRUE(fs::exists(KeptWork(dir.path).search_file(key)));
            EXPECT_TRUE(sets_in(dir.path, key).empty());
            t.during_status_ = {};
            if (room_at_shutdown) full.reset();
            t.session_->shutdown();
        }
        KeptHarness later(dir.path, "a@example.com");
        later.offer();
        const JobStatus status = later.session_->status();
        if (room_at_shutdown) {
            ASSERT_TRUE(status.unsent_kept);
            EXPECT_FALSE(status.interrupted);
            EXPECT_FALSE(fs::exists(KeptWork(dir.path).search_file(key)));
        } else {
            ASSERT_TRUE(status.interrupted);
            EXPECT_EQ(status.interrupted->pairs_done, status.interrupted->pairs_total);
            EXPECT_FALSE(status.unsent_kept);
        }
    }
}

// A kill during the send (the folder as it stood then, copied) and a shutdown during it both
// leave the results kept and offered as sent with the answer unseen.
TEST(KeptUnsent, ASendCutOffIsOfferedAsSentWithTheAnswerUnseen) {
    TempDir dir;
    const fs::path at_the_kill = dir.path / "at the kill";
    std::string key;
    {
        // The program's own waits between tries, so the shutdown lands in one, as it does there.
        KeptHarness t(dir.path / "kept", person("a@example.com"), std::chrono::minutes(1),
                      {.retries = 3,
                       .first_delay = std::chrono::seconds(2),
                       .rate_limit_delay = std::chrono::seconds(60)});
        key = t.key();
        t.request_.seed_end = 99;
        t.client_.hold_posts();
        t.client_.completed.push(
            testing::failed_response<api::CompletedAnswer>(api::Outcome::unreachable, 0, "cut"));
        ASSERT_EQ(t.session_->start(t.request_), "");
        ASSERT_TRUE(t.client_.wait_for_posts_held(1));
        fs::copy(dir.path / "kept", at_the_kill, fs::copy_options::recursive);
        t.client_.cancel();  // as the program's shutdown does, before the session's
        t.session_->shutdown();
    }
    for (const fs::path& folder : {at_the_kill, dir.path / "kept"}) {
        KeptHarness later(folder, "a@example.com");
        later.offer();
        const JobStatus status = later.session_->status();
        ASSERT_TRUE(status.unsent_kept) << folder;
        EXPECT_TRUE(status.unsent_kept->answer_unseen) << folder;
        EXPECT_FALSE(status.interrupted) << folder;  // the results stand for their search
    }
}

// Kept results wait while new jobs run: a start is not refused, each job's own unsent results
// join them, and they go oldest first.
TEST(KeptUnsent, UnsentResultsStayKeptAndOfferedWhileNewJobsRun) {
    TempDir dir;
    KeptHarness t(dir.path, "a@example.com");
    t.request_.seed_end = 99;
    t.client_.completed.push(site_down());
    ASSERT_EQ(t.session_->start(t.request_), "");
    t.wait_for(State::unsent);
    const std::string first_body = t.client_.bodies().back();

    StartRequest second = t.request_;
    second.seed_end = 199;
    std::size_t seen = t.statuses().size();
    ASSERT_EQ(t.session_->start(second), "");
    const auto running = t.first_status(seen, [](const JobStatus& s) {
        return is_active(s.state) && s.unsent_kept.has_value();
    });
    ASSERT_TRUE(running) << "the first job's results were not offered while the second ran";
    EXPECT_EQ(running->unsent_kept->request.seed_end, 99u);
    const JobStatus unsent = t.wait_for(State::unsent, seen);
    ASSERT_TRUE(unsent.unsent_kept);
    EXPECT_EQ(unsent.unsent_kept->more, 0u);  // the second set is the job itself
    EXPECT_EQ(sets_in(dir.path, t.key()).size(), 2u);

    ASSERT_EQ(t.session_->new_job(), "");  // discards the second job's results
    EXPECT_EQ(sets_in(dir.path, t.key()).size(), 1u);
    t.client_.completed.clear();
    t.client_.completed.push(testing::ok_response(receipt()));
    seen = t.statuses().size();
    ASSERT_EQ(t.session_->retry_unsent(), "");
    t.wait_for(State::done, seen);
    EXPECT_EQ(t.client_.bodies().back(), first_body);
    EXPECT_TRUE(sets_in(dir.path, t.key()).empty());
    EXPECT_FALSE(t.session_->status().unsent_kept);
}

// Unsent results in hand need not block the machine: kept for later, they leave the way to a new
// job free and are offered as a kept set, on the disk for a later run.
TEST(KeptUnsent, ResultsKeptForLaterAreOfferedAndSentFromThere) {
    TempDir dir;
    KeptHarness t(dir.path, "a@example.com");
    EXPECT_EQ(t.session_->keep_unsent(), "There are no unsent results to keep.");
    t.request_.seed_end = 99;
    t.client_.completed.push(site_down());
    ASSERT_EQ(t.session_->start(t.request_), "");
    t.wait_for(State::unsent);
    const std::string body = t.client_.bodies().back();

    ASSERT_EQ(t.session_->keep_unsent(), "");
    const JobStatus kept = t.session_->status();
    EXPECT_EQ(kept.state, State::idle);
    ASSERT_TRUE(kept.unsent_kept);
    EXPECT_EQ(kept.unsent_kept->request.seed_end, 99u);
    EXPECT_EQ(sets_in(dir.path, t.key()).size(), 1u);
    t.client_.completed.push(testing::ok_response(receipt()));
    const std::size_t seen = t.statuses().size();
    ASSERT_EQ(t.session_->retry_unsent(), "");
    t.wait_for(State::done, seen);
    EXPECT_EQ(t.client_.bodies().back(), body);
    EXPECT_TRUE(sets_in(dir.path, t.key()).empty());
}

// Several kept sets go one at a time, oldest first: a Retry's answer is told with the job, and
// the next set is offered once that one is settled.
TEST(KeptUnsent, KeptSetsAreOfferedOneAfterAnotherWithEachSendsReceipt) {
    TempDir dir;
    {
        KeptHarness first(dir.path, "a@example.com");
        for (const std::uint32_t seed_end : {99u, 199u}) {
            first.request_.seed_end = seed_end;
            first.client_.completed.push(site_down());
            const std::size_t seen = first.statuses().size();
            ASSERT_EQ(first.session_->start(first.request_), "");
            first.wait_for(State::unsent, seen);
        }
    }
    KeptHarness t(dir.path, "a@example.com");
    t.offer();
    const auto oldest = t.session_->status().unsent_kept;
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->request.seed_end, 99u);
    EXPECT_EQ(oldest->more, 1u);

    api::CompletedAnswer had = receipt();
    had.saved = 0;
    had.rejected = {{.index = 0, .seed = 1, .offset = 2, .reason = "already stored"}};
    t.client_.completed.push(testing::ok_response(had));
    const std::size_t seen = t.statuses().size();
    ASSERT_EQ(t.session_->retry_unsent(), "");
    const JobStatus done = t.wait_for(State::done, seen);
    ASSERT_TRUE(done.kept_receipt);
    EXPECT_EQ(done.kept_receipt->state, SubmissionState::sent);
    EXPECT_EQ(done.kept_receipt->already_stored, 1u);
    const auto next = t.first_status(seen, [](const JobStatus& s) {
        return s.unsent_kept && s.unsent_kept->request.seed_end == 199u;
    });
    ASSERT_TRUE(next) << "the second set was not offered after the first was sent";
    EXPECT_EQ(next->unsent_kept->more, 0u);
    EXPECT_TRUE(next->kept_receipt) << "the receipt stays until the next job";
}

}  // namespace
}  // namespace ombrix::jobs
