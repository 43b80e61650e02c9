// What a job keeps for a later run, on the real processor backend: a stopped search taken up
// again ends with the uninterrupted results and the processing time of both runs, a restart
// offers the account its interrupted search and unsent results, damaged files are moved aside
// with a message, and a folder that cannot be written leaves the job running.

#include "jobs/kept_work.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "checkpoint/checkpoint.h"
#include "compute/backend.h"
#include "jobs/session_fixture.h"
#include "support/log_recorder.h"
#include "support/paced_backend.h"

namespace ombrix::jobs {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/ombrix-kept-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

api::User person(std::string email) {
    api::User user = account("premium_plus");
    user.email = std::move(email);
    return user;
}

// Many units of work for each of the two threads, so that a search held at its first report
// has most of its seeds still to do.
constexpr std::uint32_t kSeedEnd = 399'999;
constexpr std::uint64_t kPairs = std::uint64_t{kSeedEnd + 1u} * 21u;

// A session on the processor, paced by `pace`, whose kept work goes to `folder`, for the
// account `email`.
struct KeptHarness : SessionHarness {
    KeptHarness(const fs::path& folder, const std::string& email,
                std::chrono::milliseconds interval = std::chrono::minutes(1)) {
        kept_folder_ = folder;
        checkpoint_interval_ = interval;
        user_ = testing::ok_response(person(email));
        request_.seed_end = kSeedEnd;
        request_.max_offset = 20;
        auto backend = testing::paced(compute::make_cpu_backend(2), pace_);
        auto devices = backend->detect_and_test();
        make_session(std::move(backend), devices, fast_timing(), std::chrono::milliseconds(20));
    }
    ~KeptHarness() { session_->shutdown(); }

    // Starts the job with its search to be held at its first report.
    void start_held() {
        pace_->hold_at(0);
        ASSERT_EQ(session_->start(request_), "");
    }
    // Stops the held search and lets the next search run.
    void stop_midway() {
        ASSERT_TRUE(pace_->wait_until_held(std::chrono::seconds(30))) << "the search never ran";
        ASSERT_EQ(session_->stop(), "");
        wait_for(State::stopped);
        pace_->release();
    }

    std::shared_ptr<testing::PaceControl> pace_ = std::make_shared<testing::PaceControl>();

    nlohmann::json last_body() { return nlohmann::json::parse(client_.bodies().back()); }

    testing::LogRecorder log_;
};

std::string refuse() { return "no job can start until the token is checked"; }

api::CompletedAnswer receipt() {
    return {.ingest_id = 1, .stored_in = "public", .received = 1, .saved = 1, .rejected = {}};
}

TEST(KeptSearch, AStoppedSearchResumedEndsWithTheUninterruptedResultsAndBothRunsTime) {
    TempDir dir;
    nlohmann::json whole;
    {
        KeptHarness t(dir.path / "plain", "a@example.com");
        t.client_.completed.push(testing::ok_response(receipt()));
        ASSERT_EQ(t.session_->start(t.request_), "");
        t.wait_for(State::done);
        whole = t.last_body();
    }
    KeptHarness t(dir.path / "kept", "a@example.com");
    t.client_.completed.push(testing::ok_response(receipt()));
    t.start_held();
    t.stop_midway();
    const JobStatus stopped = t.session_->status();
    EXPECT_TRUE(stopped.resumable);
    EXPECT_EQ(t.session_->start(t.request_), "Resume or discard the interrupted search first.");
    const KeptWork work(dir.path / "kept");
    const auto saved = work.load_search("a@example.com");
    ASSERT_TRUE(saved);
    EXPECT_GT(checkpoint::seeds_finished(saved->checkpoint.state), 0u);
    EXPECT_LT(checkpoint::seeds_finished(saved->checkpoint.state), kSeedEnd + 1u);

    const std::size_t seen = t.statuses().size();
    ASSERT_EQ(t.session_->resume(), "");
    t.wait_for(State::done, seen);
    const nlohmann::json resumed = t.last_body();
    EXPECT_EQ(resumed["results"], whole["results"]);
    EXPECT_GE(resumed["processing_ms"].get<double>(),
              saved->checkpoint.processing_seconds * 1000.0 - 1.0);
    // Sent: nothing is left to offer.
    EXPECT_FALSE(work.load_search("a@example.com"));
    EXPECT_FALSE(work.load_unsent("a@example.com"));
}

TEST(KeptSearch, ARestartOffersTheInterruptedSearchToItsAccountOnly) {
    TempDir dir;
    {
        KeptHarness first(dir.path, "a@example.com");
        first.start_held();
        first.stop_midway();
    }  // the program ends
    KeptHarness other(dir.path, "b@example.com");
    other.session_->offer_kept("b@example.com");
    EXPECT_FALSE(other.session_->status().interrupted);
    EXPECT_EQ(other.session_->resume(), "There is no interrupted search to resume.");

    KeptHarness t(dir.path, "a@example.com");
    t.client_.completed.push(testing::ok_response(receipt()));
    t.session_->offer_kept("a@example.com");
    const auto offered = t.session_->status().interrupted;
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->request, t.request_);
    EXPECT_EQ(offered->game_name, "Daily Ten");
    EXPECT_GT(offered->pairs_done, 0u);
    EXPECT_EQ(offered->pairs_total, kPairs);
    EXPECT_GT(offered->stopped_at, 1'700'000'000);

    // The application's own refusal (a token being deleted) is asked under the session's lock.
    EXPECT_EQ(t.session_->resume(refuse), refuse());
    EXPECT_EQ(t.session_->status().state, State::idle);
    ASSERT_EQ(t.session_->resume(), "");
    const JobStatus done = t.wait_for(State::done);
    EXPECT_EQ(done.pairs_done, kPairs);
    EXPECT_EQ(t.client_.bodies().size(), 1u);
}

TEST(KeptSearch, UnsentResultsAreOfferedAfterARestartAndSentOnce) {
    TempDir dir;
    std::string body;
    {
        KeptHarness first(dir.path, "a@example.com");
        first.request_.seed_end = 99;
        first.client_.completed.push(testing::failed_response<api::CompletedAnswer>(
            api::Outcome::server_error, 503, "down"));
        ASSERT_EQ(first.session_->start(first.request_), "");
        first.wait_for(State::unsent);
        body = first.client_.bodies().back();
    }
    KeptHarness t(dir.path, "a@example.com");
    t.session_->offer_kept("a@example.com");
    const auto offered = t.session_->status().unsent_kept;
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->game_name, "Daily Ten");
    EXPECT_GT(offered->count, 0u);
    EXPECT_EQ(t.session_->start(t.request_), "Send or discard the unsent results first.");

    EXPECT_EQ(t.session_->retry_unsent(refuse), refuse());
    EXPECT_TRUE(t.session_->status().unsent_kept);
    t.client_.completed.push(testing::ok_response(receipt()));
    ASSERT_EQ(t.session_->retry_unsent(), "");
    t.wait_for(State::done);
    ASSERT_EQ(t.client_.bodies().size(), 1u);
    EXPECT_EQ(t.client_.bodies()[0], body);

    // Stored by the site: a later run has nothing to offer or send.
    KeptHarness later(dir.path, "a@example.com");
    later.session_->offer_kept("a@example.com");
    EXPECT_FALSE(later.session_->status().unsent_kept);
    EXPECT_EQ(later.session_->retry_unsent(), "There are no unsent results to send.");
}

TEST(KeptSearch, DamagedKeptFilesAreMovedAsideWithAMessage) {
    TempDir dir;
    const KeptWork work(dir.path);
    work.prepare();
    struct Case {
        fs::path file;
        std::string bytes;
        std::string says;
    };
    std::string other_version = checkpoint::encode({});
    other_version[8] = 7;
    const Case cases[] = {
        {work.search_file("a@example.com"), "garbage", "is damaged."},
        {work.search_file("a@example.com"), other_version, "another version of Ombrix"},
        {work.unsent_file("a@example.com"), "{\"format\":1}", "are damaged."},
        {work.unsent_file("a@example.com"), "{\"format\":2}", "another version of Ombrix"},
    };
    for (const Case& c : cases) {
        std::ofstream(c.file, std::ios::trunc) << c.bytes;
        KeptHarness t(dir.path, "a@example.com");
        t.session_->offer_kept("a@example.com");
        const JobStatus status = t.session_->status();
        EXPECT_FALSE(status.interrupted);
        EXPECT_FALSE(status.unsent_kept);
        EXPECT_NE(status.kept_notice.find(c.says), std::string::npos) << status.kept_notice;
        EXPECT_NE(status.kept_notice.find("moved aside"), std::string::npos) << status.kept_notice;
        EXPECT_FALSE(fs::exists(c.file));
        EXPECT_EQ(t.log_.texts(spdlog::level::err).back(), status.kept_notice);
    }
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        aside += entry.path().filename().string().find(".damaged-") != std::string::npos;
    }
    EXPECT_EQ(aside, 4);
}

TEST(KeptSearch, AFolderThatCannotBeWrittenWarnsAndTheJobGoesOn) {
    TempDir dir;
    std::ofstream(dir.path / "file") << "not a directory";
    KeptHarness t(dir.path / "file" / "kept", "a@example.com", std::chrono::milliseconds(0));
    t.client_.completed.push(testing::ok_response(receipt()));
    t.request_.seed_end = 20'000;
    ASSERT_EQ(t.session_->start(t.request_), "");
    const JobStatus done = t.wait_for(State::done);
    EXPECT_NE(done.kept_notice.find("cannot keep a restore point"), std::string::npos)
        << done.kept_notice;
    EXPECT_EQ(t.client_.bodies().size(), 1u);
}

}  // namespace
}  // namespace ombrix::jobs
