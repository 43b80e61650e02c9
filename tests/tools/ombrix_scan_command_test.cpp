// ombrix-scan's many-machine commands run as a user runs them: what they say, and what they
// check before the work.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "scan_tool_support.h"
#include "support/child_process.h"

namespace ombrix::scan_tool {
namespace {

namespace fs = std::filesystem;

// Starts the built program in child processes and judges it by exit code, exact output text and
// the files it leaves. Runs that end by themselves go through scan_tool, which puts the program's
// path before the arguments; small_scan supplies a quick job to which a test appends the options
// it is about. The shard that has to be interrupted is held as a ChildProcess instead, because its
// output must be awaited and a signal sent while it still runs. A refused file or merge exits with
// 1, an impossible split with 2.
testing::RunResult scan_tool(std::vector<std::string> args) {
    args.insert(args.begin(), OMBRIX_SCAN_PATH);
    return testing::run_to_end({args, {}});
}

// A small job given by flags, with the options after it.
std::vector<std::string> small_scan(const std::string& seeds, std::vector<std::string> more) {
    // Offsets run from 0 to 40 inclusive, so seeds 0-99 make 100 x 41 = 4100 pairs, little enough
    // for one thread.
    std::vector<std::string> args = {"scan", "--method", "lowest_delta_total", "--range", "12", "--drawings",
                                     "3,7,7,1", "--seeds", seeds, "--max-offset", "40", "--threads", "1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(ScanToolCommandTest, HelpPrintsTheUsageAndSucceeds) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"submit", "--help"}}) {
        const testing::RunResult run = scan_tool(args);
        EXPECT_EQ(run.code, 0) << args.front();
        // Searching backwards from position 0 can match only at the very start, so this is a
        // starts-with check.
        EXPECT_EQ(run.out.rfind("usage: ombrix-scan generate", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("ombrix-scan submit MERGED [--token TOKEN] [--again]"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(FolderTest, RefusalsAndSummariesSayWhatHappenedInOneSentence) {
    const std::string nope = (dir_ / "nope.json").string();
    testing::RunResult run = scan_tool({"merge", nope, "--out", (dir_ / "merged.json").string()});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "ombrix-scan: " + nope + " cannot be read: No such file or directory\n");

    // Index 3 is valid below 4; it is the seed count, 0-2 being three seeds, that makes the split
    // impossible.
    run = scan_tool(small_scan("0-2", {"--shard", "3/4"}));
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "ombrix-scan: the job has 3 seeds, fewer than its 4 shards\n");

    const std::string part = (dir_ / "part.json").string();
    // Shard 0/1 is the whole job, so this single part is enough for the merge below.
    run = scan_tool(small_scan("0-99", {"--shard", "0/1", "--out", part}));
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string merged = (dir_ / "merged.json").string();
    run = scan_tool({"merge", part, "--out", merged});
    EXPECT_EQ(run.code, 0) << run.err;
    // Only the text before the candidate count is compared. Without that count, find returns npos
    // and the whole output is compared.
    EXPECT_EQ(run.out.substr(0, run.out.find(", 100 candidates")), merged + ": 1 shard merged");
}

TEST_F(FolderTest, AnOutputThatCannotBeWrittenIsToldBeforeTheSearch) {
    const fs::path restore_point = dir_ / "restore-point";
    const fs::path part = dir_ / "nodir" / "part-0.json";
    const testing::RunResult run =
        scan_tool(small_scan("0-99", {"--shard", "0/2", "--out", part.string(), "--checkpoint", restore_point.string()}));
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "ombrix-scan: " + part.string() + " cannot be written: its folder " +
                           (dir_ / "nodir").string() + " does not exist\n");
    // The restore point's own folder exists, so only an early refusal explains why no such file
    // was made.
    EXPECT_FALSE(fs::exists(restore_point)) << "the search ran";

    // As root, the part once took the place of the device.
    if (::geteuid() == 0) {
        const fs::path device = dir_ / "null";
        // Device 1,3 is Linux's null device; a node in the test's folder keeps the real /dev/null
        // out of play.
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        const testing::RunResult written = scan_tool(small_scan("0-99", {"--shard", "0/2", "--out", device.string()}));
        EXPECT_EQ(written.code, 0) << written.err;
        // A rename over the node would also exit with 0, so the file type has to be checked too.
        EXPECT_TRUE(fs::is_character_file(device));
    }
}

// What a scheduler does to a task it preempts: SIGTERM. The shard keeps its restore point and
// says it is unfinished, and the merge will not take it.
TEST_F(FolderTest, ATerminatedShardKeepsItsRestorePointAndIsNotMerged) {
    const fs::path part = dir_ / "part-1.json";
    // Shard 1 holds 2,000,000,001 seeds with 1001 offsets each, far too much for one thread to
    // finish before the signal.
    testing::ChildProcess child({{OMBRIX_SCAN_PATH, "scan", "--method", "lowest_delta_total", "--range",
                                  "1000", "--drawings", "5,1,9,2", "--seeds", "0-4000000000",
                                  "--max-offset", "1000", "--threads", "1", "--shard", "1/2", "--out",
                                  part.string(), "--checkpoint", (dir_ / "restore-point").string()},
                                 {}});
    // Waiting for the announced seeds makes the signal reach a scan under way, not a process still
    // starting.
    ASSERT_TRUE(child.wait_for_text("Shard 1 of 2: seeds 2000000000-4000000000", std::chrono::seconds(30)))
        << child.err();
    child.signal(SIGTERM);
    const auto code = child.wait(std::chrono::seconds(30));
    ASSERT_TRUE(code.has_value());
    // The scan exits with 130, not the 143 (128 + 15) that shells report for a process SIGTERM
    // itself ended.
    EXPECT_EQ(*code, 130) << child.err();
    EXPECT_TRUE(fs::exists(dir_ / "restore-point"));
    // An interrupted scan still writes its part, marked incomplete and without lists, which lets
    // the merge name the shard to run again.
    const Part read = read_part_file(part);
    EXPECT_FALSE(read.complete);
    EXPECT_TRUE(read.lists.empty());

    const testing::RunResult merged = testing::run_to_end(
        {{OMBRIX_SCAN_PATH, "merge", part.string(), "--out", (dir_ / "merged.json").string()}, {}});
    EXPECT_EQ(merged.code, 1);
    EXPECT_EQ(merged.err, "shard 1 of 2 is unfinished (" + part.string() +
                              "): run it again, with its checkpoint to resume\n");
    EXPECT_FALSE(fs::exists(dir_ / "merged.json"));
}

}  // namespace
}  // namespace ombrix::scan_tool
