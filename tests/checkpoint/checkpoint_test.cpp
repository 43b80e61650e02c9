// The restore point's file: exact round trips, every kind of damage refused with its sentence,
// the keeper's interval and its refusal to go backwards, and files moved aside, never lost.

#include "checkpoint/checkpoint.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "checkpoint/durable_file.h"
#include "checkpoint/keeper.h"
#include "support/temp_dir.h"

namespace ombrix::checkpoint {
namespace {

namespace fs = std::filesystem;
using compute::Candidate;

using ombrix::testing::TempDir;

// The values sit at the edges on purpose: seed_end is the largest 32-bit number, so a seed count
// or span end computed in 32 bits would wrap, and the drawings hold both 1 and the range itself.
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

// A checkpoint with something in every part, picked so that a lossy round trip shows. The finished
// spans leave a gap and the second ends at the last seed; the context holds a character outside
// ASCII; the seed in flight, 4001, comes right after the span that ends at 4000.
Checkpoint sample() {
    Checkpoint c;
    c.spec = spec();
    c.context = R"({"game":"Lotto 6/49","account":"ü"})";
    c.state.finished = {{100, 4000}, {4'294'967'000u, 4'294'967'295u}};
    // nextafter gives the double just above 0.1, which would come back as plain 0.1 if keys were
    // stored with rounding.
    c.state.lists = {{{150, 99'999'999, 0.0}, {4'294'967'295u, 3, 12.0}},
                     {{2000, 0, std::nextafter(0.1, 1.0)}}};
    compute::SeedInFlight halfway;
    halfway.seed = 4001;
    halfway.next_offset = 60'000'000;
    // Three bests with their offsets. The infinite one stands for a list without a candidate yet,
    // and 59,999,999 is the last offset tried before next_offset.
    halfway.best = {{0.25, compute::kInfinity, 3.0}, {59'999'999, 0, 17}};
    c.state.in_flight = {halfway};
    c.processing_seconds = 1234.5;
    c.saved_at = 1'765'000'000;
    // All eight bytes differ, so a swapped byte order or a half cut off cannot go unnoticed.
    c.search_id = 0x0123'4567'89ab'cdefull;
    return c;
}

// Compares doubles for exact equality, as a restore point must give back the same bits. The sizes
// are asserted before the loops because the indexing relies on them; a failed assertion leaves
// this helper but not the test that called it.
void expect_equal(const Checkpoint& got, const Checkpoint& want) {
    EXPECT_TRUE(same_job(got, want.spec, want.context));
    EXPECT_EQ(got.state.finished, want.state.finished);
    ASSERT_EQ(got.state.lists.size(), want.state.lists.size());
    for (std::size_t k = 0; k < want.state.lists.size(); ++k) {
        ASSERT_EQ(got.state.lists[k].size(), want.state.lists[k].size());
        for (std::size_t i = 0; i < want.state.lists[k].size(); ++i) {
            EXPECT_EQ(got.state.lists[k][i].seed, want.state.lists[k][i].seed);
            EXPECT_EQ(got.state.lists[k][i].offset, want.state.lists[k][i].offset);
            EXPECT_EQ(got.state.lists[k][i].key, want.state.lists[k][i].key);
        }
    }
    ASSERT_EQ(got.state.in_flight.size(), want.state.in_flight.size());
    for (std::size_t i = 0; i < want.state.in_flight.size(); ++i) {
        const compute::SeedInFlight& g = got.state.in_flight[i];
        const compute::SeedInFlight& w = want.state.in_flight[i];
        EXPECT_EQ(g.seed, w.seed);
        EXPECT_EQ(g.next_offset, w.next_offset);
        for (unsigned k = 0; k < compute::kMaxLists; ++k) {
            EXPECT_EQ(g.best.best[k], w.best.best[k]);
            EXPECT_EQ(g.best.offset[k], w.best.offset[k]);
        }
    }
    EXPECT_EQ(got.processing_seconds, want.processing_seconds);
    EXPECT_EQ(got.saved_at, want.saved_at);
    EXPECT_EQ(got.search_id, want.search_id);
}

// A restore point as the format before this one wrote it: no search id, no seeds in flight.
std::string format_one(const Checkpoint& c) {
    std::string body;
    // Appends the low `width` bytes of a number, lowest first: 258 at width 4 becomes the bytes 2,
    // 1, 0, 0. It writes to body by reference, which lets the same lambda write the header later,
    // once body has been emptied.
    const auto put = [&body](std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) body += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put(static_cast<std::uint32_t>(c.spec.method), 4);
    for (const std::uint32_t v : {c.spec.seed_start, c.spec.seed_end, c.spec.max_offset, c.spec.range}) put(v, 4);
    put(c.spec.winning_only ? 1 : 0, 1);
    put(c.spec.keep, 8);
    put(c.spec.drawings.size(), 8);
    for (const std::uint32_t d : c.spec.drawings) put(d, 4);
    put(c.context.size(), 8);
    body += c.context;
    // The bit pattern is stored rather than a converted number, so no precision is lost.
    put(std::bit_cast<std::uint64_t>(c.processing_seconds), 8);
    put(static_cast<std::uint64_t>(c.saved_at), 8);
    put(c.state.finished.size(), 8);
    for (const auto& span : c.state.finished) {
        put(span.first, 4);
        put(span.last, 4);
    }
    put(c.state.lists.size(), 8);
    for (const auto& list : c.state.lists) {
        put(list.size(), 8);
        for (const Candidate& candidate : list) {
            put(candidate.seed, 4);
            put(candidate.offset, 4);
            put(std::bit_cast<std::uint64_t>(candidate.key), 8);
        }
    }
    std::uint64_t sum = 14695981039346656037ull;
    // The cast matters for bytes of 0x80 and above, such as those of the "ü" in the context: a
    // signed char would be sign-extended and change the upper bits of the sum too. The
    // multiplication wraps at 64 bits, which unsigned arithmetic allows.
    for (const char ch : body) sum = (sum ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
    // The header goes in front but needs the length and sum of the finished body, so the body is
    // set aside and the buffer reused. The header takes 8 + 4 + 8 + 8 = 28 bytes, with the format
    // number at bytes 8 to 11.
    const std::string text = body;
    body.clear();
    body += "OMBRIXRP";
    put(1, 4);
    put(text.size(), 8);
    put(sum, 8);
    return body + text;
}

TEST(CheckpointTest, ComesBackExactlyThroughItsFile) {
    TempDir dir;
    const fs::path file = dir.path / "search";
    save(file, sample());
    expect_equal(load(file), sample());
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The temporary file a save goes through must not stay behind beside the finished one.
    EXPECT_FALSE(fs::exists(dir.path / "search.tmp"));

    Checkpoint later = sample();
    later.state.finished = {{100, 5000}, {4'294'967'000u, 4'294'967'295u}};
    save(file, later);  // over the old one
    expect_equal(load(file), later);
}

TEST(CheckpointTest, ReadsTheFormatBeforeThisOne) {
    Checkpoint old = sample();
    // Format 1 has no place for these two, so reading it has to yield no seeds in flight and a
    // search id of 0.
    old.state.in_flight.clear();
    old.search_id = 0;
    expect_equal(decode(format_one(old), "F"), old);
}

TEST(CheckpointTest, TellsAJobByEveryFieldOfItsRequest) {
    const Checkpoint saved = sample();
    EXPECT_TRUE(same_job(saved, spec(), saved.context));
    EXPECT_FALSE(same_job(saved, spec(), "{}"));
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
        // Starts from a fresh spec each round, so a mismatch can come from that one change alone.
        // The drawings change from 7 to 8 keeps their number, which shows that the values are
        // compared and not just the count.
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
        // Flips a single bit, so the byte is sure to differ from what it was. At byte 8, for
        // example, format 2 turns into 18.
        bad[at] = static_cast<char>(bad[at] ^ 0x10);
        try {
            decode(bad, "F");
            ADD_FAILURE() << "byte " << at << " changed was taken";
        } catch (const CheckpointError& error) {
            const bool version_byte = at >= 8 && at < 12;
            EXPECT_EQ(error.problem(), version_byte ? CheckpointError::Problem::other_version
                                                    : CheckpointError::Problem::damaged)
                << "byte " << at;
        }
    }
    // Covers cuts from the empty string up to one byte short of the whole.
    for (std::size_t size = 0; size < good.size(); ++size) {
        EXPECT_THROW(decode(good.substr(0, size), "F"), CheckpointError) << "cut at " << size;
    }
    EXPECT_THROW(decode(good + "x", "F"), CheckpointError);
}

TEST(CheckpointTest, SaysWhatIsWrongWithTheFile) {
    TempDir dir;
    std::string other = encode(sample());
    // Byte 8 is the lowest byte of the format number, so the file now claims format 7 while the
    // rest stays intact.
    other[8] = 7;
    struct Case {
        std::string bytes;  // empty: no file at all
        CheckpointError::Problem problem;
        std::string sentence;
    };
    const std::string name = (dir.path / "f").string();
    const Case cases[] = {
        {other, CheckpointError::Problem::other_version,
         "The restore point " + name +
             " was written by another version of Ombrix (format 7; this one reads format 2)."},
        {"not a restore point at all", CheckpointError::Problem::damaged,
         "The restore point " + name + " is damaged."},
        {"", CheckpointError::Problem::unreadable,
         "The restore point " + name + " cannot be read: No such file or directory."},
    };
    for (const Case& c : cases) {
        // Clears what the case before left, so the case without bytes really meets a missing file.
        // Removing a file that is not there is no error.
        fs::remove(dir.path / "f");
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before load opens it.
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
    EXPECT_THROW(load(dir.path / "d"), CheckpointError);
}

TEST(CheckpointTest, AFileThatCannotBeWrittenLeavesTheOldOneAndNoLitter) {
    TempDir dir;
    std::ofstream(dir.path / "plain") << "a file, not a directory";
    // The parent is a plain file, so nothing can be created below it.
    EXPECT_THROW(save(dir.path / "plain" / "search", sample()), fs::filesystem_error);
    fs::create_directory(dir.path / "search");  // a directory where the file should go
    // Here the directory is writable and the obstacle is the target itself, since a file cannot be
    // renamed over a directory. That makes this the case where a temporary file could be left
    // over.
    EXPECT_THROW(save(dir.path / "search", sample()), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(dir.path / "search"));
    EXPECT_FALSE(fs::exists(dir.path / "search.tmp"));
}

TEST(CheckpointTest, MovedAsideFilesKeepTheirBytesAndNeverReplaceEachOther) {
    TempDir dir;
    const fs::path file = dir.path / "search";
    std::vector<fs::path> moved;
    // The three moves follow each other at once, so a new name built from the time alone could
    // repeat.
    for (const char* text : {"first", "second", "third"}) {
        std::ofstream(file) << text;
        moved.push_back(move_aside(file));
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_NE(moved[0], moved[1]);
    EXPECT_NE(moved[1], moved[2]);
    // Read after all three moves: the first file still holding its text shows that no later one
    // replaced it, and that it is not the same file as the third.
    EXPECT_EQ(read_whole(moved[0]), "first");
    EXPECT_EQ(read_whole(moved[2]), "third");
    EXPECT_EQ(moved[0].parent_path(), dir.path);
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // check.
    EXPECT_EQ(moved[0].filename().string().rfind("search.damaged-", 0), 0u);
}

// A job of 100 seeds, small enough that the tests below can tell by hand which seeds a claim hands
// out.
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

// Looks at entry 0 alone of a seed's bests, because the jobs that use this helper fill a single
// list.
void expect_same_state(const compute::SearchState& got, const compute::SearchState& want) {
    EXPECT_EQ(got.finished, want.finished);
    ASSERT_EQ(got.lists.size(), want.lists.size());
    for (std::size_t k = 0; k < want.lists.size(); ++k) {
        ASSERT_EQ(got.lists[k].size(), want.lists[k].size()) << "list " << k;
        for (std::size_t i = 0; i < want.lists[k].size(); ++i) {
            EXPECT_EQ(got.lists[k][i].seed, want.lists[k][i].seed) << "list " << k;
            EXPECT_EQ(got.lists[k][i].key, want.lists[k][i].key) << "list " << k;
        }
    }
    ASSERT_EQ(got.in_flight.size(), want.in_flight.size());
    for (std::size_t i = 0; i < want.in_flight.size(); ++i) {
        EXPECT_EQ(got.in_flight[i].seed, want.in_flight[i].seed);
        EXPECT_EQ(got.in_flight[i].next_offset, want.in_flight[i].next_offset);
        EXPECT_EQ(got.in_flight[i].best.best[0], want.in_flight[i].best.best[0]);
        EXPECT_EQ(got.in_flight[i].best.offset[0], want.in_flight[i].best.offset[0]);
    }
}

// The keeper replays what the lists took since its last save into lists of its own: every
// save holds the ledger's state exactly, seeds in flight included, however the candidates came.
TEST(KeeperTest, EverySaveHoldsTheLedgersStateAndTheTimeBetweenSaves) {
    TempDir dir;
    const fs::path file = dir.path / "search";
    compute::JobSpec job = small_spec();
    job.keep = 3;
    // Seeds 0 to 49 are done, one list holds two candidates, 10 seconds are counted, and the save
    // time and search id are still 0; the keeper has to supply both at its first save.
    const Checkpoint start{job, "ctx", {{{0, 49}}, {{{7, 2, 4.0}, {9, 1, 6.0}}}, {}}, 10.0, 0, 0};
    compute::SearchLedger ledger(job, start.state);
    Keeper keeper(file, start, std::chrono::hours(1), ledger, false);
    EXPECT_FALSE(keeper.holds_search());
    EXPECT_FALSE(keeper.save_if_due(11.0));  // an hour has not passed

    // The claim yields seeds 50 to 59. With keep at 3, the keys 4.0 and 6.0 from the start and the
    // new 0.5, 5.0 and 9.0 come down to 0.5, 4.0 and 5.0, so the keeper's own lists must drop the
    // same candidates as the ledger's.
    ledger.finish(*ledger.claim(10), {{0, {55, 1, 0.5}}, {0, {56, 3, 5.0}}, {0, {57, 0, 9.0}}});
    const compute::SeedBest halfway{{2.5, compute::kInfinity, compute::kInfinity}, {3, 0, 0}};
    // Seed 60, the next one free, is left half done: offsets 0 to 5 are tried and the best key so
    // far, 2.5, was found at offset 3.
    ledger.note_in_flight(*ledger.claim(1), 6, &halfway);
    // Saves at once, although the hour that save_if_due waits for has not passed.
    keeper.save_now(12.0);
    EXPECT_TRUE(keeper.holds_search());
    Checkpoint saved = load(file);
    expect_same_state(saved.state, ledger.state());
    EXPECT_EQ(saved.state.in_flight.size(), 1u);
    EXPECT_EQ(saved.processing_seconds, 12.0);
    EXPECT_EQ(saved.context, "ctx");
    EXPECT_NE(saved.search_id, 0u);
    EXPECT_GT(saved.saved_at, 1'700'000'000);

    // A later run of the same search keeps its id, and its time file outruns the restore point.
    compute::SearchLedger again(job, saved.state);
    Keeper later(file, saved, std::chrono::hours(1), again, true);
    EXPECT_TRUE(later.holds_search());
    EXPECT_EQ(later.search_id(), saved.search_id);
    // Hands back seed 60 from offset 6 on, so the six offsets already tried are not searched
    // again.
    const auto flight = again.claim_in_flight(1);
    ASSERT_TRUE(flight);
    EXPECT_EQ(flight->seeds.first, 60u);
    EXPECT_EQ(flight->next_offset, 6u);
    again.finish(flight->seeds, {{0, {60, 7, 0.25}}});
    save_time(file, saved.search_id, 30.0);
    EXPECT_EQ(processing_seconds(file, saved), 30.0);
    // The time file carries the id of the search it belongs to. This call leaves it with a foreign
    // id, so its 40 seconds are ignored and the count falls back to the 12 in the restore point.
    save_time(file, saved.search_id + 1, 40.0);  // another search's
    EXPECT_EQ(processing_seconds(file, saved), 12.0);
    later.save_now(31.0);
    saved = load(file);
    expect_same_state(saved.state, again.state());
    // Key 0.25 beats the 0.5 that led before, so seed 60 moves to the front.
    EXPECT_EQ(saved.state.lists[0].front().seed, 60u);
}

// A kill comes after the last restore point: between saves the time file keeps the processing
// time every couple of seconds, and a later run counts it.
TEST(KeeperTest, BetweenSavesTheTimeFileKeepsTheProcessingTime) {
    TempDir dir;
    const fs::path file = dir.path / "search";
    const compute::JobSpec job = small_spec();
    compute::SearchLedger ledger(job);
    Keeper keeper(file, {job, "ctx", {}, 0.0, 0, 0}, std::chrono::hours(1), ledger, false);
    keeper.save_now(5.0);
    const Checkpoint saved = load(file);
    double seconds = 5.0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // With an interval of an hour no full save comes due in this loop, so a changed answer can
    // come only from the time file. The deadline ends the loop if none is ever written.
    while (processing_seconds(file, saved) == 5.0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no time file was written";
        keeper.save_if_due(seconds += 0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(processing_seconds(file, saved), 5.0);
    // The seconds passed in only grow, so the file can hold no more than the latest value.
    EXPECT_LE(processing_seconds(file, saved), seconds);
    EXPECT_EQ(load(file).processing_seconds, 5.0);  // the restore point itself is untouched
}

TEST(KeeperTest, ASaveThatFailsOnItsOwnThreadIsReportedByTheNextCall) {
    TempDir dir;
    std::ofstream(dir.path / "plain") << "a file, not a directory";
    const compute::JobSpec job = small_spec();
    const Checkpoint start{job, "ctx", {}, 0.0, 0, 0};
    compute::SearchLedger ledger(job);
    // An interval of zero makes a save due at every call, and a plain file as the parent makes
    // each one fail.
    Keeper keeper(dir.path / "plain" / "search", start, std::chrono::seconds(0), ledger, false);
    ledger.finish(*ledger.claim(10), {{0, {55, 1, 0.5}}});
    // True means only that a save was started; its failure happens on the other thread and is not
    // known yet.
    ASSERT_TRUE(keeper.save_if_due(1.0));
    EXPECT_THROW(
        {
            // Until the failed save has ended, a due save is simply not started.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!keeper.save_if_due(2.0)) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        fs::filesystem_error);
    EXPECT_FALSE(keeper.holds_search());  // no save of it ever succeeded
    // save_now does its work within the call, so it throws by itself instead of leaving the
    // failure to a later call.
    EXPECT_THROW(keeper.save_now(3.0), fs::filesystem_error);
    EXPECT_FALSE(keeper.holds_search());
}

}  // namespace
}  // namespace ombrix::checkpoint
