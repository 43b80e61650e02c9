// The restore point's file: exact round trips, every kind of damage refused with its sentence,
// the keeper's interval and its refusal to go backwards, and files moved aside, never lost.

#include "checkpoint/checkpoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "checkpoint/durable_file.h"
#include "checkpoint/keeper.h"

namespace ombrix::checkpoint {
namespace {

namespace fs = std::filesystem;
using compute::Candidate;

// Declare it before anything that writes into the directory: locals are destroyed in reverse
// order, so a Keeper finishes its last save before the directory is removed.
struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/ombrix-checkpoint-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// Sits on the edges that must survive the file: seed_end is the largest 32-bit value, and one
// drawing equals the range itself.
compute::JobSpec spec() {
    compute::JobSpec s;
    s.method = compute::Method::lowest_delta_total;
    s.seed_start = 100;
    s.seed_end = 4'294'967'295u;
    s.max_offset = 100'000'000;
    s.range = 13'983'816;
    s.drawings = {1, 13'983'816, 7};
    s.winning_only = true;
    s.keep = 1000;
    return s;
}

// Holds what a careless format would lose: two separate finished spans, one ending at the largest
// seed, two lists of different length, and a non-ASCII character in the context.
Checkpoint sample() {
    Checkpoint c;
    c.spec = spec();
    c.context = R"({"game":"Lotto 6/49","account":"ü"})";
    c.state.finished = {{100, 4000}, {4'294'967'000u, 4'294'967'295u}};
    // Each candidate is seed, offset, key. The last key is the double directly above 0.1, which a
    // text form with too few digits would round back to 0.1.
    c.state.lists = {{{150, 99'999'999, 0.0}, {4'294'967'295u, 3, 12.0}},
                     {{2000, 0, std::nextafter(0.1, 1.0)}}};
    c.processing_seconds = 1234.5;
    c.saved_at = 1'765'000'000;
    return c;
}

void expect_equal(const Checkpoint& got, const Checkpoint& want) {
    EXPECT_TRUE(same_job(got, want.spec, want.context));
    EXPECT_EQ(got.state.finished, want.state.finished);
    // The sizes are asserted before indexing, so a short list ends this helper instead of being
    // read past its end. The assertion leaves only the helper; the calling test goes on.
    ASSERT_EQ(got.state.lists.size(), want.state.lists.size());
    for (std::size_t k = 0; k < want.state.lists.size(); ++k) {
        ASSERT_EQ(got.state.lists[k].size(), want.state.lists[k].size());
        for (std::size_t i = 0; i < want.state.lists[k].size(); ++i) {
            EXPECT_EQ(got.state.lists[k][i].seed, want.state.lists[k][i].seed);
            EXPECT_EQ(got.state.lists[k][i].offset, want.state.lists[k][i].offset);
            // Keys are compared for exact equality on purpose, since the stored doubles must come
            // back bit for bit in value.
            EXPECT_EQ(got.state.lists[k][i].key, want.state.lists[k][i].key);
        }
    }
    EXPECT_EQ(got.processing_seconds, want.processing_seconds);
    EXPECT_EQ(got.saved_at, want.saved_at);
}

TEST(CheckpointTest, ComesBackExactlyThroughItsFile) {
    TempDir dir;
    const fs::path file = dir.path / "search";
    save(file, sample());
    expect_equal(load(file), sample());
    // The file must be readable and writable by its owner only, and the temporary next to it must
    // be gone after a successful save.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(dir.path / "search.tmp"));

    Checkpoint later = sample();
    later.state.finished = {{100, 5000}, {4'294'967'000u, 4'294'967'295u}};
    save(file, later);  // over the old one
    expect_equal(load(file), later);
}

TEST(CheckpointTest, TellsAJobByEveryFieldOfItsRequest) {
    const Checkpoint saved = sample();
    EXPECT_TRUE(same_job(saved, spec(), saved.context));
    EXPECT_FALSE(same_job(saved, spec(), "{}"));
    // Each entry changes one field of a fresh spec, and any one difference must make it another
    // job. A field of the request without an entry here is not covered by this test.
    const std::function<void(compute::JobSpec&)> changes[] = {
        [](auto& s) { s.method = compute::Method::delta_pattern; },
        [](auto& s) { s.seed_start = 101; },
        [](auto& s) { s.seed_end = 7; },
        [](auto& s) { s.max_offset = 5; },
        [](auto& s) { s.range = 49; },
        [](auto& s) { s.drawings.back() = 8; },
        [](auto& s) { s.winning_only = false; },
        [](auto& s) { s.keep = 999; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        compute::JobSpec other = spec();
        changes[i](other);
        EXPECT_FALSE(same_job(saved, other, saved.context)) << "change " << i;
    }
}

// Any single byte changed, and any cut, is caught; only the version's own bytes read as a
// file of another version.
TEST(CheckpointTest, RefusesEveryDamagedOrCutFile) {
    const std::string good = encode(sample());
    for (std::size_t at = 0; at < good.size(); ++at) {
        std::string bad = good;
        // Flipping one bit with XOR guarantees that the byte differs from the original, which
        // writing a fixed value would not.
        bad[at] = static_cast<char>(bad[at] ^ 0x10);
        try {
            decode(bad, "F");
            ADD_FAILURE() << "byte " << at << " changed was taken";
        } catch (const CheckpointError& error) {
            // Bytes 8 to 11 hold the format version. A change there must be reported as another
            // version, so the version has to be judged before the general check for damage.
            const bool version_byte = at >= 8 && at < 12;
            EXPECT_EQ(error.problem(), version_byte ? CheckpointError::Problem::other_version
                                                    : CheckpointError::Problem::damaged)
                << "byte " << at;
        }
    }
    // Starts at size 0, so an empty file is refused as well; the line after the loop does the same
    // for one byte too many.
    for (std::size_t size = 0; size < good.size(); ++size) {
        EXPECT_THROW(decode(good.substr(0, size), "F"), CheckpointError) << "cut at " << size;
    }
    EXPECT_THROW(decode(good + "x", "F"), CheckpointError);
}

TEST(CheckpointTest, SaysWhatIsWrongWithTheFile) {
    TempDir dir;
    std::string other = encode(sample());
    // Byte 8 is the lowest byte of the version, so the file now claims format 2. Nothing else is
    // adjusted, and the sentence must still speak of the version, not of damage.
    other[8] = 2;
    struct Case {
        std::string bytes;  // empty: no file at all
        CheckpointError::Problem problem;
        std::string sentence;
    };
    const std::string name = (dir.path / "f").string();
    const Case cases[] = {
        {other, CheckpointError::Problem::other_version,
         "The restore point " + name +
             " was written by another version of Ombrix (format 2; this one reads format 1)."},
        {"not a restore point at all", CheckpointError::Problem::damaged,
         "The restore point " + name + " is damaged."},
        {"", CheckpointError::Problem::unreadable,
         "The restore point " + name + " cannot be read: No such file or directory."},
    };
    for (const Case& c : cases) {
        // Clears the file of the previous case; otherwise the case without bytes would find it and
        // not fail as unreadable.
        fs::remove(dir.path / "f");
        if (!c.bytes.empty()) std::ofstream(dir.path / "f") << c.bytes;
        try {
            load(dir.path / "f");
            ADD_FAILURE() << c.sentence;
        } catch (const CheckpointError& error) {
            EXPECT_EQ(error.problem(), c.problem);
            EXPECT_EQ(error.what(), c.sentence);
        }
    }
    fs::create_directory(dir.path / "d");
    // A directory exists but cannot be read as a file; that too must arrive as a CheckpointError.
    EXPECT_THROW(load(dir.path / "d"), CheckpointError);
}

TEST(CheckpointTest, AFileThatCannotBeWrittenLeavesTheOldOneAndNoLitter) {
    TempDir dir;
    std::ofstream(dir.path / "plain") << "a file, not a directory";
    // Nothing can be created below a plain file, so the save cannot get as far as writing its
    // data.
    EXPECT_THROW(save(dir.path / "plain" / "search", sample()), fs::filesystem_error);
    fs::create_directory(dir.path / "search");  // a directory where the file should go
    // The save must not replace the directory. The checks below then show that it is still there
    // and that no temporary stays beside it.
    EXPECT_THROW(save(dir.path / "search", sample()), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(dir.path / "search"));
    EXPECT_FALSE(fs::exists(dir.path / "search.tmp"));
}

TEST(CheckpointTest, MovedAsideFilesKeepTheirBytesAndNeverReplaceEachOther) {
    TempDir dir;
    const fs::path file = dir.path / "search";
    std::vector<fs::path> moved;
    // The three moves follow each other quickly, so names built from a coarse clock alone would
    // collide and a later file would replace an earlier one.
    for (const char* text : {"first", "second", "third"}) {
        std::ofstream(file) << text;
        moved.push_back(move_aside(file));
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_NE(moved[0], moved[1]);
    EXPECT_NE(moved[1], moved[2]);
    EXPECT_EQ(read_whole(moved[0]), "first");
    EXPECT_EQ(read_whole(moved[2]), "third");
    EXPECT_EQ(moved[0].parent_path(), dir.path);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(moved[0].filename().string().rfind("search.damaged-", 0), 0u);
}

compute::JobSpec small_spec() {
    compute::JobSpec s;
    s.method = compute::Method::trend_direction;
    s.seed_start = 0;
    s.seed_end = 99;
    s.max_offset = 10;
    s.range = 49;
    s.drawings = {5, 9};
    s.keep = 10;
    return s;
}

TEST(KeeperTest, SavesWhenDueAndNeverAnOlderStateOverANewerOne) {
    TempDir dir;
    const fs::path file = dir.path / "search";
    const compute::JobSpec job = small_spec();
    // The keeper starts from a state in which seeds 0 to 49 are finished, after 10 seconds of
    // processing.
    Checkpoint start{job, "ctx", {{{0, 49}}, {{}}}, 10.0, 0};
    Keeper keeper(file, start, std::chrono::hours(1));

    compute::SearchLedger behind(job);  // nothing finished: behind where the keeper started
    // Even an explicit save is skipped when the ledger has less finished than the keeper knows of,
    // so no file appears.
    keeper.save_now(behind, 11.0);
    EXPECT_FALSE(fs::exists(file));

    compute::SearchLedger ahead(job, start.state);
    // The first ten seeds still open are 50 to 59. Finishing them joins the span 0 to 49, which is
    // why one span, 0 to 59, is expected below.
    ahead.finish(*ahead.claim(10), {{0, {55, 1, 0.5}}});
    EXPECT_FALSE(keeper.save_if_due(ahead, 12.0));  // an hour has not passed
    // Ignores the interval and has written the file by the time it returns, so it can be loaded at
    // once.
    keeper.save_now(ahead, 12.0);
    const Checkpoint saved = load(file);
    EXPECT_EQ(saved.state.finished, (std::vector<compute::SeedSpan>{{0, 59}}));
    EXPECT_EQ(saved.state.lists[0].size(), 1u);
    // The processing time is the total passed to the call and replaces the 10 seconds from the
    // start; it is not added to them. The context is carried over from the starting checkpoint.
    EXPECT_EQ(saved.processing_seconds, 12.0);
    EXPECT_EQ(saved.context, "ctx");
    // The time is stamped when saving, in seconds since 1970; the starting checkpoint had 0.
    EXPECT_GT(saved.saved_at, 1'700'000'000);

    // A ledger rebuilt from the starting state reaches only seed 49, so the file with 0 to 59 must
    // stay.
    keeper.save_now(compute::SearchLedger(job, start.state), 13.0);
    EXPECT_EQ(load(file).state.finished, (std::vector<compute::SeedSpan>{{0, 59}}));

    {
        // An interval of zero makes a save due at once. It runs on its own thread, so the file is
        // read only after this block has ended.
        Keeper eager(file, start, std::chrono::seconds(0));
        EXPECT_TRUE(eager.save_if_due(ahead, 14.0));
    }  // a save under way is finished when the keeper goes
    EXPECT_EQ(load(file).processing_seconds, 14.0);
}

TEST(KeeperTest, ASaveThatFailsOnItsOwnThreadIsReportedByTheNextCall) {
    TempDir dir;
    std::ofstream(dir.path / "plain") << "a file, not a directory";
    const compute::JobSpec job = small_spec();
    const Checkpoint start{job, "ctx", {}, 0.0, 0};
    Keeper keeper(dir.path / "plain" / "search", start, std::chrono::seconds(0));
    compute::SearchLedger ledger(job);
    ledger.finish(*ledger.claim(10), {{0, {55, 1, 0.5}}});
    // True means only that a save was started; its failure is not known to the caller yet.
    ASSERT_TRUE(keeper.save_if_due(ledger, 1.0));
    EXPECT_THROW(
        {
            // Until the failed save has ended, a due save is simply not started.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!keeper.save_if_due(ledger, 2.0)) {
                // Bounds the wait: if the failure were never reported, the test would fail after
                // 30 seconds instead of looping forever.
                ASSERT_LT(std::chrono::steady_clock::now(), deadline);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        fs::filesystem_error);
    // The path still cannot be written, so an explicit save throws to its caller as well.
    EXPECT_THROW(keeper.save_now(ledger, 3.0), fs::filesystem_error);
}

}  // namespace
}  // namespace ombrix::checkpoint
