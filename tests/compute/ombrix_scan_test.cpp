/*
 * Runs the scan program as a child process and compares its exit code, standard output and
 * standard error with exact texts; one test calls the JSON writer directly instead. The two kill
 * tests start a paced build of the program, which reads its speed from a pacing file named in its
 * environment. They end it with SIGKILL, load the restore point it left and start the next run on
 * the same file. What one killed run kept is therefore the starting point of the next, and the
 * order of writing the pacing file, starting, killing, reaping and loading matters.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "checkpoint/checkpoint.h"
#include "compute/method.h"
#include "config/private_files.h"
#include "compute/simd/lane_scan.h"
#include "results_json.h"
#include "support/booked_timeline.h"
#include "support/child_process.h"
#include "support/kill_moments.h"
#include "support/paced_backend.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace ombrix::compute {
namespace {

using ombrix::testing::ChildOptions;
using ombrix::testing::ChildProcess;
using ombrix::testing::run_to_end;
using ombrix::testing::RunResult;

// Takes the arguments by value, so putting the program's path in front leaves the caller's vector
// as it was; several tests pass the same one again. The empty second member adds nothing to the
// environment.
RunResult scan_tool(std::vector<std::string> args) {
    args.insert(args.begin(), OMBRIX_SCAN_PATH);
    return run_to_end(ChildOptions{args, {}});
}

// Without a newline, find gives npos and substr returns the whole text, so empty output gives an
// empty line rather than an error.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(OmbrixScanTest, GeneratesPositionsOnOneLine) {
    // The arguments are SEED OFFSET RANGE COUNT: nine values of seed 0 from offset 3, each between
    // 1 and 10.
    const RunResult run = scan_tool({"generate", "0", "3", "10", "9"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "10 10 2 4 8 2 2 8 2\n");
    EXPECT_EQ(run.err, "");
}

TEST(OmbrixScanTest, BadInputGoesToStandardErrorWithExitCodeTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string first_line;
    };
    // Leaves out --method and --drawings for the cases to add. It already has --range, which is
    // how a case adding --range 9 comes to give it twice.
    const std::vector<std::string> job = {"scan", "--range",      "49", "--seeds",
                                          "0-9",  "--max-offset", "10"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = job;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // Whole first lines are compared, so whether a message carries the "ombrix-scan: " prefix is
    // part of what is checked. The limits are tried just past their edge: five drawings where six
    // are needed, a range of 0, a keep of 0.
    const Case cases[] = {
        {{}, "ombrix-scan: a command is needed"},
        {{"search"}, "ombrix-scan: unknown command \"search\""},
        {{"generate", "1", "2", "3"}, "ombrix-scan: generate takes SEED OFFSET RANGE COUNT"},
        {{"generate", "-1", "0", "10", "3"},
         "ombrix-scan: SEED must be a whole number in range, not \"-1\""},
        {{"generate", "1", "0", "0", "3"}, "the generator's range must be at least 1"},
        {{"scan", "--method", "lowest_delta_total"},
         "ombrix-scan: scan needs --method, --range, --drawings, --seeds and --max-offset"},
        {with({"--method", "best", "--drawings", "1,2"}), "ombrix-scan: unknown method \"best\""},
        {with({"--method", "sliding_window_mae", "--drawings", "1,2,3,4,5"}),
         "Sliding Window MAE needs at least 6 drawings."},
        {with({"--method", "trend_direction", "--drawings", "1,,2"}),
         "ombrix-scan: a drawing must be a whole number in range, not \"\""},
        {with({"--method", "trend_direction", "--drawings", "1,2", "--keep", "0"}),
         "a job must keep at least one result"},
        {with({"--method", "trend_direction", "--drawings", "1,2", "--range", "9"}),
         "ombrix-scan: --range is given twice"},
        {{"scan", "--method", "trend_direction", "--drawings", "1,2", "--range", "9", "--seeds",
          "9-1", "--max-offset", "5"},
         "the first seed is above the last"},
        {{"bench", "--seconds", "0"},
         "ombrix-scan: --seconds must be a positive number of seconds, not \"0\""},
    };
    // The expected line is streamed into the failures of the first two checks because the loop
    // alone would not tell which case failed.
    for (const Case& c : cases) {
        const RunResult run = scan_tool(c.args);
        EXPECT_EQ(run.code, 2) << c.first_line;
        EXPECT_EQ(run.out, "") << c.first_line;
        EXPECT_EQ(first_line(run.err), c.first_line);
    }
}

TEST(OmbrixScanTest, ScanPrintsTheReScoredListsAsJson) {
    // Four seeds compete and --keep 2 cuts each list to two entries. Seed 0 meets all three
    // drawings at offset 0, so its total is 0; seed 1 meets one at offset 2 and is 5 off in total.
    const RunResult run = scan_tool({"scan", "--method", "lowest_delta_total", "--range", "10",
                                     "--drawings", "7,4,10", "--seeds", "0-3", "--max-offset", "5",
                                     "--keep", "2", "--threads", "2"});
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string entry0 = R"({"seed":0,"offset":0,"hits":3,"valid":true,"score":0,)"
                               R"("fields":{"delta_total":0,"lowest_delta":0}})";
    const std::string entry1 = R"({"seed":1,"offset":2,"hits":1,"valid":true,"score":5,)"
                               R"("fields":{"delta_total":5,"lowest_delta":0}})";
    // Both of the method's lists rank the same two entries here, so one text serves twice.
    const std::string list = "[" + entry0 + "," + entry1 + "]";
    EXPECT_EQ(run.out, R"({"complete":true,"lists":[)" + list + "," + list + "]}\n");
    EXPECT_EQ(run.err, "");  // no progress line when standard error is not a terminal
}

TEST(OmbrixScanTest, NumbersAreShortestAndNonFiniteOnesNull) {
    Result r;
    // The largest 32-bit seed: printed through a signed type it would come out as -1.
    r.seed = 4294967295u;
    r.offset = 100'000'000;
    r.hits = 2;
    r.valid = true;
    // JSON has no NaN or infinity, so the score here and the infinite value inside the list below
    // must both become null.
    r.score = __builtin_nan("");
    add(r, "a", 0.1);
    add(r, "b", std::int64_t{-3});
    // 0.30000000000000004 needs all its 17 digits to read back as the same double, while 0.1 above
    // must not grow any.
    add(r, "c", std::vector<double>{1e300, -__builtin_huge_val(), 0.30000000000000004});
    // The second list is empty and must still be printed, as [], to keep the lists' positions.
    const Recomputed results{{{r}, {}}, true};
    // The name before :: is looked up among namespaces and types, so the helper function scan_tool
    // above does not get in the way.
    EXPECT_EQ(scan_tool::results_json(results),
              R"({"complete":true,"lists":[[{"seed":4294967295,"offset":100000000,"hits":2,)"
              R"("valid":true,"score":null,"fields":{"a":0.1,"b":-3,)"
              R"("c":[1e+300,null,0.30000000000000004]}}],[]]})");
}

TEST(OmbrixScanTest, InterruptStopsTheSearchAndSaysItIsIncomplete) {
    // About four billion seeds at 1,001 offsets make some four trillion pairs, far more than can
    // be done before the signal comes.
    ChildProcess child(
        ChildOptions{{OMBRIX_SCAN_PATH, "scan", "--method", "holt_winters", "--range", "13983816",
                      "--drawings", "5,1,9,2", "--seeds", "0-4000000000", "--max-offset", "1000"},
                     {}});
    // Before the handler is installed, SIGINT would end the process by its default action, with no
    // exit code or JSON of its own.
    ASSERT_TRUE(child.wait_for_handler(SIGINT, std::chrono::seconds(20)));
    child.signal(SIGINT);
    const auto code = child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value());
    // 130 is 128 plus 2, the number of SIGINT, as shells report it.
    EXPECT_EQ(*code, 130);
    EXPECT_EQ(child.out(), "{\"complete\":false,\"lists\":[]}\n");
}

using ombrix::testing::TempDir;

// Large lists, so a save takes long enough to be caught in the middle.
std::vector<std::string> long_scan() {
    // 150,001 seeds at 41 offsets are 6,150,041 pairs, about six seconds of work at the million
    // pairs per second set for the killed runs.
    return {"scan",  "--method",     "lowest_delta_total", "--range", "49", "--drawings",
            "3,17,42,8,25", "--seeds", "0-150000", "--max-offset", "40", "--keep", "5000",
            "--threads", "2"};
}

std::vector<std::string> with_checkpoint(std::vector<std::string> args,
                                         const std::filesystem::path& file) {
    // At 0.02 seconds between saves, a kill aimed at a save soon finds one. push_back copies the
    // text into a string, so nothing points into the path afterwards.
    for (const char* extra : {"--checkpoint", file.c_str(), "--checkpoint-seconds", "0.02"}) {
        args.push_back(extra);
    }
    return args;
}

TEST(OmbrixScanTest, ScansKilledAndTakenUpFromTheirCheckpointPrintTheUninterruptedResults) {
    // The reference: the same search in one go, without a restore point.
    const RunResult whole = scan_tool(long_scan());
    ASSERT_EQ(whole.code, 0) << whole.err;
    TempDir dir;
    const auto file = dir.path / "shard-0.ckpt";
    std::vector<std::string> args = with_checkpoint(long_scan(), file);
    // The paced program goes in front here, so these runs use ChildProcess directly; scan_tool
    // would put the ordinary program's path before it.
    args.insert(args.begin(), OMBRIX_SCAN_PACED_PATH);
    // Each killed run does a part of the scan at most, however fast the machine.
    const auto pacing = dir.path / "pacing";
    ombrix::testing::write_pacing_file(pacing, {.pairs_per_second = 1e6, .hold_at = {}});

    using namespace std::chrono_literals;
    const ombrix::testing::KillMoment moments[] = {
        ombrix::testing::kill_after(50ms), ombrix::testing::kill_while_saving(),
        ombrix::testing::kill_just_after_a_save(), ombrix::testing::kill_while_saving(),
        ombrix::testing::kill_after(500ms)};
    std::size_t kills = 0;
    std::uint64_t seeds_before = 0;
    for (const auto& moment : moments) {
        ChildProcess child(ChildOptions{args, {{"OMBRIX_TEST_PACING", pacing.string()}}});
        // The first callback polls whether the scan still runs, the second kills it. Waiting after
        // SIGKILL makes sure the process is gone before its file is loaded and the next run starts
        // on it.
        const ombrix::testing::Victim victim{
            [&] { return !child.wait(0ms).has_value(); },
            [&] {
                child.signal(SIGKILL);
                child.wait(10s);
            }};
        // A moment that could not be caught ends the loop, and the count of kills below then
        // reports it.
        if (!moment(victim, file)) break;
        ++kills;
        // An early kill can come before the first save. It still counts, and the next run starts
        // from nothing.
        if (!std::filesystem::exists(file)) continue;
        const auto left = checkpoint::load(file);
        // A run that ignored the restore point and began afresh could leave fewer finished seeds
        // than the one before it.
        EXPECT_GE(checkpoint::seeds_finished(left.state), seeds_before);
        seeds_before = checkpoint::seeds_finished(left.state);
    }
    EXPECT_EQ(kills, std::size(moments)) << "a paced scan ended before a kill";
    // Without any saved seeds the resumed scan below would be a fresh one and prove nothing about
    // resuming.
    EXPECT_GT(seeds_before, 0u);

    const RunResult resumed = scan_tool(with_checkpoint(long_scan(), file));
    EXPECT_EQ(resumed.code, 0) << resumed.err;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both outputs, which can hold
    // 5,000 entries a list.
    EXPECT_TRUE(resumed.out == whole.out) << "the resumed scan printed other results";
    // A finished checkpoint prints the same results again without scanning anything.
    const RunResult again = scan_tool(with_checkpoint(long_scan(), file));
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_TRUE(again.out == whole.out);
}

// The parameter is the job's max offset, which also seeds the draw of the kill points.
class KilledScan : public ::testing::TestWithParam<std::uint32_t> {};

// Held at a random number of pairs past what it took up (a fixed draw), more than it may redo,
// and killed there, a scan keeping a restore point every half second does again at most what it
// booked in the half second and a second before the kill, however deep its offsets.
TEST_P(KilledScan, RedoesAtMostItsIntervalAndASecond) {
    using namespace std::chrono_literals;
    const std::uint32_t max_offset = GetParam();
    TempDir dir;
    const auto file = dir.path / "deep.ckpt";
    const auto pacing = dir.path / "pacing";
    constexpr double kPace = 2e7;
    // A billion pairs or more, never done by the killed runs.
    const std::uint64_t seeds = std::max<std::uint64_t>(16, 1'000'000'000 / (max_offset + 1ull));
    // With a max offset of 100,000,000 the division gives 9, so the minimum of 16 seeds applies:
    // 1,600,000,016 pairs. Two holds of at most 70 million pairs past what was kept stay far below
    // that.
    const std::vector<std::string> args = {
        OMBRIX_SCAN_PACED_PATH, "scan", "--method", "lowest_delta_total", "--range", "49",
        "--drawings", "3,17,42,8,25", "--seeds", "0-" + std::to_string(seeds - 1),
        "--max-offset", std::to_string(max_offset), "--threads", "2", "--checkpoint",
        file.string(), "--checkpoint-seconds", "0.5"};
    std::mt19937 random(max_offset);
    // At kPace these are 40 to 70 million pairs. The allowance of 1.5 seconds is about 30 million,
    // so a run that saved nothing would fail the check.
    std::uniform_real_distribution<double> seconds_at_pace(2.0, 3.5);
    ombrix::testing::BookedTimeline booked(pacing);
    std::uint64_t kept = 0;
    for (int kill = 0; kill < 2; ++kill) {
        // Counted from what the last run kept: with 0 kept and a draw of 2.5 seconds, the hold is
        // at 50,000,000 pairs.
        const auto hold_at = kept + static_cast<std::uint64_t>(kPace * seconds_at_pace(random));
        ombrix::testing::write_pacing_file(
            pacing, {.pairs_per_second = kPace, .hold_at = hold_at, .record = true});
        ChildProcess child(ChildOptions{args, {{"OMBRIX_TEST_PACING", pacing.string()}}});
        booked.begin(kept);
        // A scan that ends early also ends the wait, so the assertion after it can say so at once
        // instead of after 60 seconds.
        ASSERT_TRUE(ombrix::testing::wait_until(
            [&] {
                // Looking at every poll gives the timeline the points from which by() later
                // answers for a moment before the kill.
                booked.look();
                return ombrix::testing::read_held(pacing).has_value() ||
                       child.wait(0ms).has_value();
            },
            60s))
            << "the scan was not held in time: " << child.err();
        ASSERT_FALSE(child.wait(0ms).has_value()) << "the scan ended before its kill: "
                                                  << child.err();
        // Taken before the signal: a later time would move the start of the allowed window forward
        // and make the allowance too small.
        const auto killed_at = std::chrono::steady_clock::now();
        child.signal(SIGKILL);
        child.wait(10s);
        // Adds the count left behind at the kill, which may be higher than the last poll saw.
        booked.note(killed_at, ombrix::testing::take_left_behind(pacing).booked);
        ASSERT_TRUE(std::filesystem::exists(file));
        const auto left = checkpoint::load(file);
        // Counts pairs, not finished seeds. At the deepest offsets one seed is 100,000,001 pairs,
        // more than the first run books before its hold, so whole seeds alone would show nothing
        // kept.
        kept = checkpoint::pairs_done(left.state, left.spec);
        // The min keeps the unsigned subtraction from wrapping round should the file hold more
        // than the timeline last saw; the result is then 0.
        const std::uint64_t redone = booked.last() - std::min(booked.last(), kept);
        // 1500 ms is the half-second interval plus a second. If 50 million pairs were booked at
        // the kill and 20 million by 1.5 seconds before it, 30 million may be redone.
        const std::uint64_t allowed = booked.last() - booked.by(killed_at - 1500ms);
        EXPECT_LE(redone, allowed) << "killed held past " << hold_at << " pairs: " << booked.last()
                                   << " pairs booked, " << kept << " kept";
        std::printf("ombrix-scan, max offset %u: killed held past %llu pairs with %llu booked: "
                    "%llu redone, %llu booked in the interval and a second before the kill\n",
                    max_offset, static_cast<unsigned long long>(hold_at),
                    static_cast<unsigned long long>(booked.last()),
                    static_cast<unsigned long long>(redone),
                    static_cast<unsigned long long>(allowed));
    }
}

INSTANTIATE_TEST_SUITE_P(DeepOffsets, KilledScan,
                         ::testing::Values(1'000u, 1'000'000u, 100'000'000u));

TEST(OmbrixScanTest, ACheckpointOfAnotherSearchOrADamagedOneIsRefusedWithExitCodeOne) {
    TempDir dir;
    const auto file = dir.path / "search.ckpt";
    const std::vector<std::string> small = {"scan", "--method", "trend_direction", "--range",
                                            "10",   "--drawings", "1,2,3", "--seeds", "0-99",
                                            "--max-offset", "20"};
    ASSERT_EQ(scan_tool(with_checkpoint(small, file)).code, 0);
    std::vector<std::string> other = small;
    // Index 10 is the value after --max-offset; adding or moving arguments in the list above
    // changes which one this replaces.
    other[10] = "21";  // another max offset

    // Refusals of the restore point exit with 1, unlike the 2 for bad arguments.
    const RunResult refused = scan_tool(with_checkpoint(other, file));
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "ombrix-scan: The restore point " + file.string() +
                               " belongs to another search; give this search a file of its "
                               "own.\n");

    // A link in the file's place is refused, not followed; the file it names stays as it was.
    const auto real = dir.path / "real.ckpt";
    // Moves the finished restore point aside, so that the link names a file that would load if it
    // were followed. The expected message carries the system's text for ELOOP.
    std::filesystem::rename(file, real);
    std::filesystem::create_symlink(real, file);
    const RunResult linked = scan_tool(with_checkpoint(small, file));
    EXPECT_EQ(linked.code, 1);
    EXPECT_EQ(linked.err, "ombrix-scan: The restore point " + file.string() +
                              " cannot be read: Too many levels of symbolic links. Remove it to "
                              "start the search afresh.\n");
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_NO_THROW(checkpoint::load(real));
    // Removes the link itself. Left in place, the stream below would write through it and
    // overwrite the real restore point.
    std::filesystem::remove(file);

    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the scan starts.
    std::ofstream(file, std::ios::trunc) << "not a restore point";
    const RunResult damaged = scan_tool(with_checkpoint(small, file));
    EXPECT_EQ(damaged.code, 1);
    EXPECT_EQ(damaged.err, "ombrix-scan: The restore point " + file.string() +
                               " is damaged. Remove it to start the search afresh.\n");

    // One scan at a time on a restore point: the lock another holds refuses this one.
    const auto held = config::FileLock::try_take(file.string() + ".lock");
    ASSERT_TRUE(held);
    const RunResult second = scan_tool(with_checkpoint(small, dir.path / "search.ckpt"));
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.err, "ombrix-scan: Another ombrix-scan is using the restore point " +
                              file.string() + "; give this search a file of its own.\n");
}

// First the ceiling and its path, then each line: the method, pairs per second, the path that
// ran, pairs per processor second and their share of the ceiling.
TEST(OmbrixScanTest, BenchPrintsOneRatePerMethodAndItsShareOfTheCeiling) {
    for (const bool scalar : {false, true}) {
        std::vector<std::string> args = {"bench", "--threads", "1", "--seconds", "0.2"};
        if (scalar) args.push_back("--scalar");
        const RunResult run = scan_tool(args);
        EXPECT_EQ(run.code, 0) << run.err;
        std::istringstream lines(run.out);
        std::string word;
        std::uint64_t ceiling = 0;
        std::string ceiling_path;
        // The ceiling names the processor's own lane path in both rounds, even when --scalar keeps
        // the methods off it.
        ASSERT_TRUE(lines >> word >> ceiling >> ceiling_path);
        EXPECT_EQ(word, "ceiling");
        EXPECT_GT(ceiling, 0u);
        EXPECT_EQ(ceiling_path, simd::lane_path_name(simd::processor_lane_path()));
        for (Method method : kMethods) {
            std::string id;
            std::uint64_t rate = 0;
            std::string path;
            std::uint64_t processor_rate = 0;
            double share = 0.0;
            ASSERT_TRUE(lines >> id >> rate >> path >> processor_rate >> share);
            EXPECT_EQ(id, method_info(method).id);
            EXPECT_GT(rate, 0u);
            EXPECT_GT(processor_rate, 0u);
            // For example, 500,000 pairs per processor second under a ceiling of 2,000,000 is a
            // share of 0.25; the tolerance leaves room for rounded figures.
            EXPECT_NEAR(share, static_cast<double>(processor_rate) / static_cast<double>(ceiling),
                        0.002);
            if (scalar) {
                EXPECT_EQ(path, "scalar");
            } else {
                // Scalar is accepted without the flag too, so the test does not depend on the
                // processor it runs on.
                EXPECT_TRUE(path == "scalar" || path == "avx2" || path == "avx512") << path;
            }
        }
        std::string rest;
        // Nothing may follow the last method's line.
        EXPECT_FALSE(lines >> rest);
    }
}

}  // namespace
}  // namespace ombrix::compute
