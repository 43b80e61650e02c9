// What a job keeps of its search for a later run, on the real processor backend: a stopped
// search taken up again ends with the uninterrupted results and the processing time of both
// runs; a restart offers the account its interrupted search, under its number whatever its
// e-mail; damaged files are moved aside with a message; a folder that cannot be written leaves
// the job running and offers no Resume it cannot keep; a search this run settled is never sent
// again; one process at a time holds the folder; a start clears what a killed write left.

#include "jobs/kept_work.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <tuple>

#include "checkpoint/checkpoint.h"
#include "jobs/kept_harness.h"
#include "support/file_limits.h"

namespace ombrix::jobs {
namespace {

namespace fs = std::filesystem;

// A folder nothing can be added to or removed from, for its scope.
struct ReadOnly {
    explicit ReadOnly(fs::path folder) : path(std::move(folder)) { ::chmod(path.c_str(), 0500); }
    ~ReadOnly() { ::chmod(path.c_str(), 0700); }
    fs::path path;
};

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
    const auto saved = work.load_search(t.key());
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
    EXPECT_FALSE(work.load_search(t.key()));
    EXPECT_TRUE(sets_in(dir.path / "kept", t.key()).empty());
}

// The best so far as the page reads them: which pair, and its score.
std::vector<std::tuple<std::uint32_t, std::uint32_t, double>> shown(
    const std::vector<compute::Result>& best) {
    std::vector<std::tuple<std::uint32_t, std::uint32_t, double>> pairs;
    for (const auto& result : best) pairs.emplace_back(result.seed, result.offset, result.score);
    return pairs;
}

TEST(KeptSearch, ARestartOffersTheInterruptedSearchToItsAccountOnly) {
    TempDir dir;
    std::vector<compute::Result> best_at_the_stop;
    {
        KeptHarness first(dir.path, "a@example.com");
        first.start_held();
        first.stop_midway();
        best_at_the_stop = first.session_->status().best_so_far;
        ASSERT_FALSE(best_at_the_stop.empty());
    }  // the program ends
    {
        KeptHarness other(dir.path, person("b@example.com", 8));
        other.offer();
        EXPECT_FALSE(other.session_->status().interrupted);
        EXPECT_EQ(other.session_->resume(), "There is no interrupted search to resume.");
    }

    KeptHarness t(dir.path, "a@example.com");
    t.client_.completed.push(testing::ok_response(receipt()));
    t.offer();
    const auto offered = t.session_->status().interrupted;
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->request, t.request_);
    EXPECT_EQ(offered->game_name, "Daily Ten");
    EXPECT_GT(offered->pairs_done, 0u);
    EXPECT_EQ(offered->pairs_total, kPairs);
    EXPECT_GT(offered->stopped_at, 1'700'000'000);
    // The restart shows the same best candidates the Stop showed.
    EXPECT_EQ(shown(offered->best), shown(best_at_the_stop));

    // The application's own refusal (a token being deleted) is asked under the session's lock.
    EXPECT_EQ(t.session_->resume(refuse), refuse());
    EXPECT_EQ(t.session_->status().state, State::idle);
    ASSERT_EQ(t.session_->resume(), "");
    const JobStatus done = t.wait_for(State::done);
    EXPECT_EQ(done.pairs_done, kPairs);
    EXPECT_EQ(t.client_.bodies().size(), 1u);
}

// Filed under the account's number, the work follows the account through a change of e-mail;
// work an earlier version filed under the e-mail is taken over once.
TEST(KeptSearch, KeptWorkFollowsTheAccountsNumberNotItsEmail) {
    TempDir dir;
    {
        KeptHarness first(dir.path, person("a@example.com", 7));
        first.start_held();
        first.stop_midway();
    }
    {
        KeptHarness renamed(dir.path, person("new@example.com", 7));
        renamed.offer();
        EXPECT_TRUE(renamed.session_->status().interrupted);
    }
    // As an earlier version left it: the same search, filed under the e-mail.
    KeptWork work(dir.path);
    const std::string key = owner_of(person("old@example.com", 7)).key;
    ASSERT_TRUE(work.load_search(key));
    fs::rename(work.search_file(key), work.search_file("old@example.com"));
    {
        checkpoint::Checkpoint old = checkpoint::load(work.search_file("old@example.com"));
        auto context = nlohmann::json::parse(old.context);
        context["owner"] = "old@example.com";
        old.context = context.dump();
        checkpoint::save(work.search_file("old@example.com"), old);
    }
    KeptHarness t(dir.path, person("old@example.com", 7));
    t.offer();
    EXPECT_TRUE(t.session_->status().interrupted);
    EXPECT_FALSE(fs::exists(work.search_file("old@example.com")));
    EXPECT_TRUE(work.load_search(key));
}

TEST(KeptSearch, DamagedKeptFilesAreMovedAsideWithAMessage) {
    TempDir dir;
    KeptWork work(dir.path);
    work.prepare();
    const std::string key = owner_of(person("a@example.com")).key;
    UnsentResults set{key, {}, "Daily Ten", "{}", 1, 0, false, {}};
    work.save_unsent(set);
    fs::path unsent;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        if (entry.path().filename().string().rfind("unsent-", 0) == 0) unsent = entry.path();
    }
    ASSERT_FALSE(unsent.empty());
    fs::remove(unsent);  // its name is all the cases need
    struct Case {
        fs::path file;
        std::string bytes;
        std::string says;
    };
    std::string other_version = checkpoint::encode({});
    other_version[8] = 7;
    const Case cases[] = {
        {work.search_file(key), "garbage", "is damaged."},
        {work.search_file(key), other_version, "another version of Ombrix"},
        {unsent, "{\"format\":1}", "The file of unsent results"},
        {unsent, "{\"format\":2}", "another version of Ombrix"},
    };
    for (const Case& c : cases) {
        std::ofstream(c.file, std::ios::trunc) << c.bytes;
        KeptHarness t(dir.path, "a@example.com");
        t.offer();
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

// The kept folder would lie beneath an ordinary file, so it cannot be created, whatever rights the
// user has. The interval of 0 makes a restore point due at once, even in this short search. The
// job must still finish and send its results, with the failure shown only as a notice.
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

// A stop whose restore point could not be written (a folder stands where the file goes) offers
// no Resume it cannot keep, and refuses no Start for it.
TEST(KeptSearch, AStopWhoseSaveFailedOffersNoResume) {
    TempDir dir;
    KeptHarness t(dir.path, "a@example.com");
    fs::create_directories(KeptWork(dir.path).search_file(t.key()) / "in the way");
    t.start_held();
    t.stop_midway();
    const JobStatus stopped = t.session_->status();
    EXPECT_FALSE(stopped.resumable);
    EXPECT_NE(stopped.kept_notice.find("cannot keep a restore point"), std::string::npos)
        << stopped.kept_notice;
    EXPECT_EQ(t.session_->resume(), "There is no interrupted search to resume.");
    ASSERT_EQ(t.session_->start(t.request_), "");
    t.session_->stop();
}

// In a folder that became read-only, a search taken up and sent cannot be removed: this run
// never offers or sends it again.
TEST(KeptSearch, ASentSearchWhoseFileStaysIsNeverSentTwice) {
    TempDir dir;
    {
        KeptHarness first(dir.path, "a@example.com");
        first.start_held();
        first.stop_midway();
    }
    const testing::ObeyPermissions as_anyone;  // before the session's threads start
    KeptHarness t(dir.path, "a@example.com");
    t.client_.completed.push(testing::ok_response(receipt()));
    t.offer();
    ASSERT_TRUE(t.session_->status().interrupted);
    const ReadOnly read_only(dir.path);
    ASSERT_EQ(t.session_->resume(), "");
    t.wait_for(State::done);
    ASSERT_TRUE(fs::exists(KeptWork(dir.path).search_file(t.key())));
    t.offer();
    EXPECT_FALSE(t.session_->status().interrupted);
    EXPECT_EQ(t.session_->resume(), "There is no interrupted search to resume.");
    EXPECT_EQ(t.client_.bodies().size(), 1u);
}

// Two copies of the program on one configuration directory: the second keeps and offers
// nothing, says why, and leaves the first one's files alone.
TEST(KeptSearch, OneCopyOfTheProgramHoldsTheFolder) {
    TempDir dir;
    KeptHarness first(dir.path, "a@example.com");
    first.start_held();
    first.stop_midway();
    const fs::path file = KeptWork(dir.path).search_file(first.key());
    const auto saved = fs::last_write_time(file);

    KeptHarness second(dir.path, "a@example.com");
    second.offer();
    const JobStatus status = second.session_->status();
    EXPECT_FALSE(status.interrupted);
    EXPECT_EQ(status.kept_unavailable,
              "Another Ombrix is running with this configuration directory (" +
                  dir.path.parent_path().string() +
                  "); this one keeps no interrupted search or unsent results and offers none.");
    EXPECT_EQ(second.session_->resume(), "There is no interrupted search to resume.");
    EXPECT_EQ(second.session_->discard_search(), "There is no interrupted search to discard.");
    second.client_.completed.push(testing::ok_response(receipt()));
    second.request_.seed_end = 99;
    ASSERT_EQ(second.session_->start(second.request_), "");
    second.wait_for(State::done);
    EXPECT_EQ(second.session_->status().kept_unavailable, status.kept_unavailable);
    EXPECT_EQ(fs::last_write_time(file), saved);
    EXPECT_TRUE(first.session_->status().resumable);
}

// A kill in the middle of a write leaves its temporary file; the next start removes it.
TEST(KeptSearch, AStartClearsWhatAKilledWriteLeft) {
    TempDir dir;
    fs::create_directories(dir.path);
    const fs::path left = dir.path / ".search-00ff00ff00ff00ff.1234abcd.tmp";
    std::ofstream(left) << "half a restore point";
    fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(2));
    KeptHarness t(dir.path, "a@example.com");
    EXPECT_FALSE(fs::exists(left));
}

}  // namespace
}  // namespace ombrix::jobs
