// Shards, the shard count a job keeps, and the merge of ombrix-scan: the pieces a search over
// many machines rests on. The whole road through Slurm is in ombrix_scan_slurm_test.cpp.

#include <gtest/gtest.h>

#include <latch>
#include <limits>
#include <thread>

#include "command_line.h"
#include "json_reading.h"
#include "merge.h"
#include "scan_tool_support.h"
#include "shard_count_file.h"

namespace ombrix::scan_tool {
namespace {

using nlohmann::json;

// Follows a job through its division: a shard is written out or taken from the scheduler's
// variables, given its run of seeds, tied to a count that a file keeps for later arrays, and
// finally merged with the others. Most cases pass through this helper, which turns an InputRefused
// into its message and gives "(accepted)" when nothing is thrown; other exceptions escape it, so
// merge failures, thrown as MergeError, are caught where they are expected. Scheduler variables
// are handed over as maps, and the merge tests build their parts in memory.
std::string refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const InputRefused& error) {
        return error.what();
    }
    return "(accepted)";
}

TEST(ShardTest, WrittenShardsAreCheckedAndAutoComesFromTheScheduler) {
    EXPECT_EQ(parse_shard("2/4").fixed, (Shard{2, 4}));
    // With auto the shard stays empty here; resolve_shard fills it in from the environment.
    EXPECT_FALSE(parse_shard("auto").fixed);
    // Indexes count from 0, so 4/4 is already one past the last shard.
    for (const char* bad : {"4/4", "1/0", "3", "a/4", "-1/4", "1/4/2", ""}) {
        EXPECT_NE(refusal([&] { parse_shard(bad); }), "(accepted)") << bad;
    }

    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::uint32_t> shards;
        std::optional<Shard> shard;  // empty: refused with `error`
        std::string error;
    };
    // The index has to lie below the count finally used, which is --shards when given and Slurm's
    // task count otherwise. Index 2 with a task count of 1 is therefore shard 2 of 4 with --shards
    // 4, but refused without it.
    const std::vector<Case> cases = {
        {{{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, {}, Shard{3, 4}, ""},
        // Slurm's index wins over an indexed job's, and the job's count over the array's.
        {{{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_COUNT", "2"}, {"JOB_COMPLETION_INDEX", "5"}},
         8, Shard{0, 8}, ""},
        // sbatch --array=2 for shard 2 of 4 counts one task.
        {{{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "1"}}, 4, Shard{2, 4}, ""},
        {{{"JOB_COMPLETION_INDEX", "2"}}, 3, Shard{2, 3}, ""},
        {{{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "1"}}, {}, {},
         "SLURM_ARRAY_TASK_ID 2 is not below SLURM_ARRAY_TASK_COUNT 1: an array that runs only some of "
         "a job's tasks needs the job's shard count, --shards N"},
        {{{"SLURM_ARRAY_TASK_ID", "x"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, {}, {},
         "SLURM_ARRAY_TASK_ID must be a whole number, not \"x\""},
        {{{"JOB_COMPLETION_INDEX", "2"}}, {}, {}, "JOB_COMPLETION_INDEX needs --shards N beside --shard auto"},
        {{{"JOB_COMPLETION_INDEX", "3"}}, 3, {}, "JOB_COMPLETION_INDEX 3 is not below --shards 3: number the tasks from 0"},
        // Only half of Slurm's pair is no array task.
        {{{"SLURM_ARRAY_TASK_ID", "1"}}, {}, {},
         "--shard auto runs in a Slurm array task (SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT) "
         "or a Kubernetes indexed job (JOB_COMPLETION_INDEX, with --shards N), and none of these "
         "is set"},
    };
    for (const Case& c : cases) {
        // No fixed shard means auto, with the case's --shards beside it.
        const ShardChoice choice{std::nullopt, c.shards};
        if (c.shard) {
            EXPECT_EQ(resolve_shard(choice, environment(c.env)), *c.shard) << c.error;
        } else {
            EXPECT_EQ(refusal([&] { resolve_shard(choice, environment(c.env)); }), c.error);
        }
    }
}

TEST(ShardTest, ShardsCoverTheSeedsOnceInNearlyEqualRuns) {
    constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        std::uint32_t first, last, shards;
    };
    // The edges are one seed in one shard, as many shards as seeds, and the full range, whose
    // 4,294,967,296 seeds are one more than 32 bits can count.
    for (const Case c : {Case{0, 9, 3}, Case{5, 5, 1}, Case{100, 1099, 7}, Case{0, kTop, 3},
                         Case{kTop - 2, kTop, 3}, Case{7, 10, 4}}) {
        // Kept in 64 bits because the seed after the highest one is 4,294,967,296, which would
        // wrap to 0 in 32.
        std::uint64_t next = c.first;
        std::uint64_t smallest = UINT64_MAX, largest = 0;
        for (std::uint32_t i = 0; i < c.shards; ++i) {
            const SeedRange seeds = shard_seeds(c.first, c.last, {i, c.shards});
            // Each shard must begin where the one before ended, which rules out gaps and overlaps
            // together.
            EXPECT_EQ(seeds.first, next) << c.first << "-" << c.last << " shard " << i;
            // Stops the test before an inverted range would make the unsigned size below wrap
            // round.
            ASSERT_LE(seeds.first, seeds.last);
            const std::uint64_t size = std::uint64_t{seeds.last} - seeds.first + 1;
            smallest = std::min(smallest, size);
            largest = std::max(largest, size);
            next = std::uint64_t{seeds.last} + 1;
        }
        EXPECT_EQ(next, std::uint64_t{c.last} + 1);
        // Ten seeds in three shards must thus come out as sizes 3, 3 and 4 in some order; which
        // shard gets the extra seed is left open.
        EXPECT_LE(largest - smallest, 1u);
    }
    // More shards than seeds would leave a shard with nothing to search, so the split itself is
    // refused.
    EXPECT_EQ(refusal([] { shard_seeds(0, 2, {0, 4}); }), "the job has 3 seeds, fewer than its 4 shards");
}

TEST(ShardTest, ScanOptionsForShardsAreCheckedTogether) {
    // Only the parsing runs; the test makes no j.json, as the options are judged without the job's
    // content.
    const auto scan = [](std::vector<std::string> args) {
        args.insert(args.begin(), "scan");
        return refusal([&] { parse_command_line(args); });
    };
    EXPECT_EQ(scan({"--job", "j.json", "--shard", "auto", "--shards", "4"}), "(accepted)");
    // Refused even though both options agree on 4: a written shard already carries its count.
    EXPECT_EQ(scan({"--job", "j.json", "--shards", "4", "--shard", "1/4"}),
              "--shards N goes with --shard auto only");
    EXPECT_EQ(scan({"--job", "j.json", "--shards", "4"}), "--shards N goes with --shard auto only");
    EXPECT_EQ(scan({"--job", "j.json", "--shard", "auto", "--shards", "0"}), "--shards must be at least 1");
    EXPECT_EQ(scan({"--job", "j.json", "--shard", "1/2", "--shards-file", "s.json"}),
              "--shards-file goes with --shard auto only");
    EXPECT_EQ(scan({"--job", "j.json", "--method", "holt_winters"}),
              "--job holds the whole job: leave out the job's own options");
    EXPECT_EQ(scan({"--method", "holt_winters", "--range", "9", "--drawings", "1,2,3", "--seeds",
                    "0-9", "--max-offset", "5", "--shard", "1/2", "--out", "p.json"}),
              "(accepted)");
    EXPECT_EQ(refusal([] { parse_command_line({"merge", "--out", "m.json"}); }),
              "merge takes PART... --out FILE");
    EXPECT_EQ(refusal([] {
                  parse_command_line({"job", "--game", "1", "--first", "2020-01-01", "--last",
                                      "2020-02-01", "--method", "lowest_delta_total", "--seeds",
                                      "9-3", "--max-offset", "5", "--out", "j.json"});
              }),
              "Seed Start is above Seed End");
}

// Each call of task plays one array task starting up. The calls within a test share shards.json,
// so their order matters: the first accepted one fixes the count and the later ones are held to
// it.
class ShardCountFileTest : public FolderTest {
  protected:
    // A Slurm array task with these numbers, of the job `spec` (a small one unless given).
    Shard task(const std::string& id, const std::string& count, std::optional<std::uint32_t> shards = {},
               compute::Method method = compute::Method::lowest_delta_total) const {
        return shard_with_count_file(
            ShardChoice{std::nullopt, shards},
            environment({{"SLURM_ARRAY_TASK_ID", id}, {"SLURM_ARRAY_TASK_COUNT", count}}), file(),
            job_json({small_job(method), {}, {}}));
    }
    std::filesystem::path file() const { return dir_ / "shards.json"; }
};

TEST_F(ShardCountFileTest, TheFirstTaskFixesTheJobsCountForEveryArrayAfterIt) {
    EXPECT_EQ(task("1", "4"), (Shard{1, 4}));
    // Arrays that run some of the tasks again: their own task count is theirs, not the job's.
    EXPECT_EQ(task("2", "1"), (Shard{2, 4}));
    // Taken alone, index 0 of 1 would be a valid shard covering the whole job; the count in the
    // file makes it shard 0 of 4.
    EXPECT_EQ(task("0", "1"), (Shard{0, 4}));
    // Giving --shards again is allowed as long as it repeats the fixed count; the array's own
    // count of 2 plays no part.
    EXPECT_EQ(task("3", "2", 4), (Shard{3, 4}));

    const std::string name = file().string();
    EXPECT_EQ(refusal([&] { task("4", "1"); }),
              "SLURM_ARRAY_TASK_ID 4 is not below the job's 4 shards, fixed in " + name + ": number the tasks from 0");
    EXPECT_EQ(refusal([&] { task("1", "1", 5); }),
              "--shards 5 is not the job's 4 shards, fixed in " + name +
                  ": leave --shards out, or give this split an output folder of its own");
    // The index and count fit the file, but the method differs, so the stored job does not match
    // and the count may not be reused.
    EXPECT_EQ(refusal([&] { task("1", "4", {}, compute::Method::trend_direction); }),
              name + " fixes the shards of another job: give this job an output folder of its own");
}

TEST_F(ShardCountFileTest, AFirstArrayOfSomeTasksGivesTheCountAndARerunWithoutOneIsRefused) {
    EXPECT_EQ(refusal([&] { task("2", "1"); }),
              "SLURM_ARRAY_TASK_ID 2 is not below SLURM_ARRAY_TASK_COUNT 1: an array that runs only some of "
              "a job's tasks needs the job's shard count, --shards N");
    // A refused first task must leave no file, or its wrong count would bind the tasks after it.
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(task("2", "1", 6), (Shard{2, 6}));
    // Index 5 is not below this array's 3 tasks, but it is below the 6 fixed by the call before.
    EXPECT_EQ(task("5", "3"), (Shard{5, 6}));
}

// Every task of an array starts at about the same moment: exactly one fixes the count, and the
// others take it, even when (against all sense) they would each have fixed another.
TEST_F(ShardCountFileTest, TasksStartingTogetherAllTakeTheCountThatOneOfThemFixed) {
    constexpr std::uint32_t kTasks = 16;
    // Holds the threads until all 16 have arrived, so that they race for the file and do not come
    // one after another.
    std::latch start(kTasks);
    // Sized beforehand, with each thread writing only its own element, so no lock is needed.
    std::vector<Shard> shards(kTasks);
    std::vector<std::string> errors(kTasks);
    {
        // The threads are joined when this block ends, before the results are read.
        std::vector<std::jthread> tasks;
        for (std::uint32_t t = 0; t < kTasks; ++t) {
            // The task number is captured by value, because the loop changes it while the threads
            // run.
            tasks.emplace_back([&, t] {
                start.arrive_and_wait();
                // The tasks propose counts from 16 to 31, all above the highest index, 15, so each
                // index is valid whichever count wins.
                errors[t] = refusal([&] { shards[t] = task(std::to_string(t), std::to_string(kTasks + t)); });
            });
        }
    }
    const json fixed = json::parse(read_text(file()));
    for (std::uint32_t t = 0; t < kTasks; ++t) {
        ASSERT_EQ(errors[t], "(accepted)") << t;
        EXPECT_EQ(shards[t], (Shard{t, fixed["shards"].get<std::uint32_t>()})) << t;
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++files;
    // The count file itself is the one entry allowed.
    EXPECT_EQ(files, 1u) << "a temporary file was left behind";
}

TEST(MergeTest, MergedShardsHoldExactlyTheListsOfOneScan) {
    auto backend = compute::make_cpu_backend(2);
    backend->detect_and_test();
    for (const compute::Method method :
         {compute::Method::lowest_delta_total, compute::Method::sliding_window_mae,
          compute::Method::window_correlation, compute::Method::trend_direction}) {
        const Job job{small_job(method), {}, {}};
        // Shard 0 of 1 is the undivided scan, the standard the merged shards are compared with.
        const Part whole = scanned_part(*backend, job, {0, 1});
        // A full list shows that candidates compete for places, so the merge has to choose and
        // cannot merely join the lists.
        ASSERT_EQ(whole.lists.front().size(), job.spec.keep);
        for (const std::uint32_t count : {2u, 5u}) {
            std::vector<NamedPart> parts;
            // Out of order on purpose: the merge owes nothing to the order it is given.
            for (std::uint32_t i = count; i-- > 0;) {
                parts.push_back({"part-" + std::to_string(i), scanned_part(*backend, job, {i, count})});
            }
            const Part merged = merge_parts(parts);
            EXPECT_TRUE(same_lists(merged.lists, whole.lists))
                << compute::method_info(method).id << " in " << count << " shards";
            EXPECT_EQ(merged.shard, (Shard{0, 1}));
            EXPECT_TRUE(merged.complete);
            // Times add up over the shards, shard i having reported 10 + i ms: 21 for two shards,
            // 60 for five.
            EXPECT_EQ(merged.processing_ms, count == 2 ? 10u + 11u : 10u + 11u + 12u + 13u + 14u);
        }
    }
}

TEST(MergeTest, PartsThatDoNotMakeOneWholeJobAreRefusedByName) {
    const Job job{small_job(compute::Method::lowest_delta_total), {}, {}};
    // Makes the least a finished part of this method needs: the seeds of its shard, one candidate,
    // and a second list that may be empty.
    const auto part = [&](std::uint32_t index, std::uint32_t count) {
        Part made;
        made.job = job_json(job);
        made.shard = {index, count};
        made.seeds = shard_seeds(job.spec.seed_start, job.spec.seed_end, made.shard);
        made.complete = true;
        made.lists = {{{made.seeds.first, 3, 1.0}}, {}};
        return made;
    };
    Part other_job = part(1, 3);
    // One changed field, 41 where the job has 40, is enough to make it another job.
    other_job.job["max_offset"] = 41;
    Part unfinished = part(2, 3);
    unfinished.complete = false;
    // Without lists, as an interrupted scan leaves its part.
    unfinished.lists.clear();

    struct Case {
        std::vector<NamedPart> parts;
        std::string error;
    };
    // Each set has one defect, and the message must name the file or shard at fault. The repeated
    // shard is refused although all three shards are present, since its candidates would enter the
    // merge twice.
    const std::vector<Case> cases = {
        {{{"a.json", part(0, 3)}, {"b.json", other_job}, {"c.json", part(2, 3)}},
         "b.json belongs to another job than a.json"},
        {{{"a.json", part(0, 3)}, {"b.json", part(1, 4)}}, "b.json is one of 4 shards, a.json one of 3"},
        {{{"a.json", part(0, 3)}, {"b.json", part(1, 3)}, {"b2.json", part(1, 3)}, {"c.json", part(2, 3)}},
         "shard 1 of 3 is given twice: b.json and b2.json"},
        {{{"a.json", part(0, 3)}, {"b.json", part(1, 3)}, {"c.json", unfinished}},
         "shard 2 of 3 is unfinished (c.json): run it again, with its checkpoint to resume"},
        {{{"b.json", part(1, 3)}}, "shards 0 and 2 of 3 are missing"},
    };
    for (const Case& c : cases) {
        try {
            merge_parts(c.parts);
            // Reached only when merge_parts did not throw; without it an accepted bad set would
            // pass unnoticed.
            ADD_FAILURE() << "merged: " << c.error;
        } catch (const MergeError& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }
}

}  // namespace
}  // namespace ombrix::scan_tool
