// Shards, part files, job files and the merge of ombrix-scan: the pieces a search over many
// machines rests on. The whole road through Slurm is ombrix_scan_slurm_test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "command_line.h"
#include "compute/backend.h"
#include "device_json.h"
#include "job_file.h"
#include "json_reading.h"
#include "merge.h"
#include "part_file.h"
#include "protocol/device_messages.h"
#include "shard.h"
#include "support/child_process.h"

namespace ombrix::scan_tool {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using nlohmann::json;

// The map is captured by value, so the lookup stays valid after the argument is gone. A name that
// is not in the map comes back as nullopt, like an unset variable, and the real environment of the
// test run plays no part.
EnvLookup environment(std::map<std::string, std::string> variables) {
    return [variables](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

// Turns the outcome into text, so that one comparison checks both that an action was refused and
// why. An exception of another type is not caught here and fails the test.
std::string usage_error(const std::function<void()>& action) {
    try {
        action();
    } catch (const UsageError& error) {
        return error.what();
    }
    return "(accepted)";
}

TEST(ShardTest, WrittenShardsAreCheckedAndAutoComesFromTheScheduler) {
    // Shards are numbered from 0, so "2/4" is the third of four.
    EXPECT_EQ(parse_shard("2/4").fixed, (Shard{2, 4}));
    // "auto" leaves `fixed` empty; the shard is found later by resolve_shard.
    EXPECT_FALSE(parse_shard("auto").fixed);
    // Refused at both ends of the range and in form: index 4 is not below 4, a count of 0 has no
    // shards, and the rest lack a part, have one too many, or are not plain numbers.
    for (const char* bad : {"4/4", "1/0", "3", "a/4", "-1/4", "1/4/2", ""}) {
        EXPECT_NE(usage_error([&] { parse_shard(bad); }), "(accepted)") << bad;
    }

    struct Case {
        std::map<std::string, std::string> env;
        // The value of --shards, which the indexed job needs because its environment gives an
        // index but no count.
        std::optional<std::uint32_t> shards;
        std::optional<Shard> shard;  // empty: refused with `error`
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, {}, Shard{3, 4}, ""},
        // Slurm's own numbers win over an indexed job's.
        {{{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_COUNT", "2"}, {"JOB_COMPLETION_INDEX", "5"}},
         8, Shard{0, 2}, ""},
        {{{"JOB_COMPLETION_INDEX", "2"}}, 3, Shard{2, 3}, ""},
        {{{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, {}, {},
         "SLURM_ARRAY_TASK_ID 4 is not below SLURM_ARRAY_TASK_COUNT 4: number the tasks from 0"},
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
        // An empty first member means that no shard was written out, so resolve_shard has to ask
        // the environment.
        const ShardChoice choice{std::nullopt, c.shards};
        if (c.shard) {
            EXPECT_EQ(resolve_shard(choice, environment(c.env)), *c.shard) << c.error;
        } else {
            EXPECT_EQ(usage_error([&] { resolve_shard(choice, environment(c.env)); }), c.error);
        }
    }
}

// Walks the shards in order and asks that each one start right after the one before. Together with
// the check on the end, this proves that no seed is left out or searched twice. The ranges include
// a single seed, as many shards as seeds, and the very top of the 32-bit numbers.
TEST(ShardTest, ShardsCoverTheSeedsOnceInNearlyEqualRuns) {
    constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        std::uint32_t first, last, shards;
    };
    for (const Case c : {Case{0, 9, 3}, Case{5, 5, 1}, Case{100, 1099, 7}, Case{0, kTop, 3},
                         Case{kTop - 2, kTop, 3}, Case{7, 10, 4}}) {
        // Kept in 64 bits because after the seed 4294967295 the next one would wrap to 0 in 32
        // bits.
        std::uint64_t next = c.first;
        std::uint64_t smallest = UINT64_MAX, largest = 0;
        for (std::uint32_t i = 0; i < c.shards; ++i) {
            const SeedRange seeds = shard_seeds(c.first, c.last, {i, c.shards});
            EXPECT_EQ(seeds.first, next) << c.first << "-" << c.last << " shard " << i;
            // An assertion, not an expectation: with the ends reversed, the size computed below
            // would be meaningless.
            ASSERT_LE(seeds.first, seeds.last);
            // Widened before the subtraction and the added 1, since a range of all 32-bit seeds
            // has 2^32 members, one more than fits in 32 bits.
            const std::uint64_t size = std::uint64_t{seeds.last} - seeds.first + 1;
            smallest = std::min(smallest, size);
            largest = std::max(largest, size);
            next = std::uint64_t{seeds.last} + 1;
        }
        EXPECT_EQ(next, std::uint64_t{c.last} + 1);
        // Ten seeds in three shards may thus be split 3, 3 and 4 in some order, but not 2, 4 and
        // 4.
        EXPECT_LE(largest - smallest, 1u);
    }
    // Seeds 0 to 2 are three, so a fourth shard would have nothing to do; the job is refused
    // rather than given an empty shard.
    EXPECT_EQ(usage_error([] { shard_seeds(0, 2, {0, 4}); }), "the job has 3 seeds, fewer than its 4 shards");
}

TEST(ShardTest, ScanOptionsForShardsAreCheckedTogether) {
    // Parses the arguments without running a scan. No test here writes j.json, so acceptance rests
    // on the options alone.
    const auto scan = [](std::vector<std::string> args) {
        args.insert(args.begin(), "scan");
        return usage_error([&] { parse_command_line(args); });
    };
    EXPECT_EQ(scan({"--job", "j.json", "--shard", "auto", "--shards", "4"}), "(accepted)");
    // A written shard already names its count, so --shards beside it is refused, even though both
    // say 4.
    EXPECT_EQ(scan({"--job", "j.json", "--shards", "4", "--shard", "1/4"}),
              "--shards N goes with --shard auto only");
    EXPECT_EQ(scan({"--job", "j.json", "--shards", "4"}), "--shards N goes with --shard auto only");
    EXPECT_EQ(scan({"--job", "j.json", "--method", "holt_winters"}),
              "--job holds the whole job: leave out the job's own options");
    // Without a job file the options must describe the whole job themselves, and a shard may then
    // be taken from it.
    EXPECT_EQ(scan({"--method", "holt_winters", "--range", "9", "--drawings", "1,2,3", "--seeds",
                    "0-9", "--max-offset", "5", "--shard", "1/2", "--out", "p.json"}),
              "(accepted)");
    EXPECT_EQ(usage_error([] { parse_command_line({"merge", "--out", "m.json"}); }),
              "merge takes PART... --out FILE");
    // Seeds are checked while the command line is parsed: 9 to 3 runs backwards.
    EXPECT_EQ(usage_error([] {
                  parse_command_line({"job", "--game", "1", "--first", "2020-01-01", "--last",
                                      "2020-02-01", "--method", "lowest_delta_total", "--seeds",
                                      "9-3", "--max-offset", "5", "--out", "j.json"});
              }),
              "Seed Start is above Seed End");
}

// A job small enough to scan in moments, with keys that tie often and lists short enough that
// shards compete for their places.
compute::JobSpec small_job(compute::Method method) {
    // There are 600 seeds, from 1000 to 1599 with both ends counted, which split evenly in the
    // merge tests: 300 each in two shards, 200 in three, 120 in five.
    compute::JobSpec spec;
    spec.method = method;
    spec.seed_start = 1000;
    spec.seed_end = 1599;
    spec.max_offset = 40;
    spec.range = 12;
    spec.drawings = {3, 7, 7, 1, 12, 5, 9, 2};
    spec.keep = 25;
    return spec;
}

// Does in this process what a scan of one shard would do and packs the result as a part, so that
// merging can be tested without files or child processes.
Part scanned_part(compute::Backend& backend, const Job& job, Shard shard) {
    Part part;
    // The part carries the description of the whole job, not of its own seeds, because the merge
    // compares it between parts; only the copy of the spec below is narrowed to the shard.
    part.job = job_json(job);
    part.shard = shard;
    part.seeds = shard_seeds(job.spec.seed_start, job.spec.seed_end, shard);
    compute::JobSpec spec = job.spec;
    spec.seed_start = part.seeds.first;
    spec.seed_end = part.seeds.last;
    const compute::SearchResult found = backend.search(spec, [](const auto&) { return true; });
    part.complete = found.complete;
    part.lists = found.lists;
    // A made-up time that differs per shard, so that the merged sum can be predicted.
    part.processing_ms = 10 + shard.index;
    return part;
}

// Compares order as well as content, and keys with ==, so a rounding difference in the last bit
// counts as a difference. Passing both ends of both ranges to std::equal makes lists of unequal
// length differ too.
bool same_lists(const std::vector<std::vector<compute::Candidate>>& a,
                const std::vector<std::vector<compute::Candidate>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t l = 0; l < a.size(); ++l) {
        if (!std::equal(a[l].begin(), a[l].end(), b[l].begin(), b[l].end(), [](const auto& x, const auto& y) {
                return x.seed == y.seed && x.offset == y.offset && x.key == y.key;
            })) {
            return false;
        }
    }
    return true;
}

// Scans the same job whole and in shards and wants identical lists, ties included. A merge that
// broke ties differently from a single scan, or dropped a candidate near the end of a list, would
// show here.
TEST(MergeTest, MergedShardsHoldExactlyTheListsOfOneScan) {
    auto backend = compute::make_cpu_backend(2);
    backend->detect_and_test();
    for (const compute::Method method :
         {compute::Method::lowest_delta_total, compute::Method::sliding_window_mae,
          compute::Method::window_correlation, compute::Method::trend_direction}) {
        const Job job{small_job(method), {}, {}};
        // Shard 0 of 1 is the whole job, which gives the reference result by the same path.
        const Part whole = scanned_part(*backend, job, {0, 1});
        // The list must be full, or else nothing would be pushed out of it and the merge would not
        // have to choose.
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
            // The merged part describes itself as the single shard of an unsplit job, just like
            // the reference scan.
            EXPECT_EQ(merged.shard, (Shard{0, 1}));
            EXPECT_TRUE(merged.complete);
            // Times are added, not the longest taken: 21 for two shards and 60 for five.
            EXPECT_EQ(merged.processing_ms, count == 2 ? 10u + 11u : 10u + 11u + 12u + 13u + 14u);
        }
    }
}

TEST(MergeTest, PartsThatDoNotMakeOneWholeJobAreRefusedByName) {
    const Job job{small_job(compute::Method::lowest_delta_total), {}, {}};
    // Builds a finished part by hand, with no scan behind it. In three shards the job's seeds fall
    // into 1000-1199, 1200-1399 and 1400-1599.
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
    // One more than the job's own 40, which is enough to make it another job.
    other_job.job["max_offset"] = 41;
    Part unfinished = part(2, 3);
    unfinished.complete = false;
    // An unfinished part has no lists, as the terminated scan at the end of these tests shows.
    unfinished.lists.clear();
    Part wrong_seeds = part(1, 3);
    // Ends at 1400 instead of 1399, which is the first seed of shard 2, so one seed would be
    // counted twice.
    wrong_seeds.seeds.last += 1;

    struct Case {
        std::vector<NamedPart> parts;
        std::string error;
    };
    // The messages name the files, so that a user can tell which one to replace. In the second
    // case shards are missing too, but the differing counts are reported first, because what is
    // missing cannot be told until the count is agreed.
    const std::vector<Case> cases = {
        {{{"a.json", part(0, 3)}, {"b.json", other_job}, {"c.json", part(2, 3)}},
         "b.json belongs to another job than a.json"},
        {{{"a.json", part(0, 3)}, {"b.json", part(1, 4)}}, "b.json is one of 4 shards, a.json one of 3"},
        {{{"a.json", part(0, 3)}, {"b.json", part(1, 3)}, {"b2.json", part(1, 3)}, {"c.json", part(2, 3)}},
         "shard 1 of 3 is given twice: b.json and b2.json"},
        {{{"a.json", part(0, 3)}, {"b.json", part(1, 3)}, {"c.json", unfinished}},
         "shard 2 of 3 is unfinished (c.json): run it again, with its checkpoint to resume"},
        {{{"b.json", part(1, 3)}}, "shards 0 and 2 of 3 are missing"},
        {{{"a.json", part(0, 3)}, {"b.json", wrong_seeds}, {"c.json", part(2, 3)}},
         "b.json does not hold the seeds of shard 1 of 3"},
    };
    for (const Case& c : cases) {
        try {
            merge_parts(c.parts);
            // Reached only when the merge accepted the parts; the text says which refusal was
            // expected.
            ADD_FAILURE() << "merged: " << c.error;
        } catch (const MergeError& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }
}

// Gives each test a fresh directory of its own, so files from one test or from a parallel run
// cannot be mistaken for another's.
class FileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ombrix-scan-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // An absolute `file` replaces `dir_` in the join, so callers may pass either a bare name or a
    // full path. The temporary stream closes at the end of the statement, so the text is in the
    // file before anything reads it.
    void write(const fs::path& file, const std::string& text) { std::ofstream(dir_ / file) << text; }

    fs::path dir_;
};

// Writes a part and reads it back. Keys must survive exactly, since the merge orders candidates
// from different files by them, and a rounded key could change a place or create a tie.
TEST_F(FileTest, PartsKeepEveryKeyToTheLastBitAndDevicesAsTheSubmissionNamesThem) {
    compute::DeviceInfo gpu(1);
    gpu.name = "NVIDIA RTX A4000";
    gpu.total_memory = 17'171'480'576;
    gpu.multiprocessor_count = 48;
    gpu.capability_major = 8;
    gpu.capability_minor = 6;
    gpu.total_cores = 6144;
    gpu.capabilities = {{"Compute Capability", "8.6"}};
    gpu.compatible = true;
    gpu.status = "Ready";
    // Left without a memory size on purpose, so that the two devices cover both forms of the
    // device object.
    compute::DeviceInfo processor;
    processor.kind = compute::DeviceInfo::kCpu;
    processor.name = "Some Processor";
    processor.total_cores = 16;
    processor.compatible = true;
    processor.status = "CPU fallback";  // memory unknown: named without it

    Part part;
    part.job = job_json({small_job(compute::Method::sliding_window_mae), {}, {}});
    part.shard = {1, 2};
    part.seeds = {1300, 1599};
    part.complete = true;
    // Larger than 32 bits can hold, so a narrower type anywhere on the way would change it.
    part.processing_ms = 123'456'789'012;
    part.devices = {protocol::device_object(gpu, false), protocol::device_object(processor, false)};
    // Values that a short decimal form would spoil: 0.1 + 0.2 is not the double 0.3, the next one
    // is the smallest double above 1, and 1e-300 would become 0 with a fixed number of decimals.
    part.lists = {{{1300, 4, 0.1 + 0.2}, {1400, 0, std::nextafter(1.0, 2.0)}},
                  {{1599, 40, 1e-300}},
                  {{1301, 17, 12345.678901234567}}};
    write_part_file(dir_ / "part.json", part);
    const Part read = read_part_file(dir_ / "part.json");
    EXPECT_EQ(read.job, part.job);
    EXPECT_EQ(read.shard, part.shard);
    EXPECT_EQ(read.seeds.first, 1300u);
    EXPECT_EQ(read.seeds.last, 1599u);
    EXPECT_EQ(read.processing_ms, part.processing_ms);
    EXPECT_TRUE(same_lists(read.lists, part.lists));
    // Must hold before the loop, which reads two entries.
    ASSERT_EQ(read.devices.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Devices are compared by what they become when written again, which covers the fields a
        // submission uses.
        EXPECT_EQ(protocol::device_object(device_from_object(read.devices[i], "part.json"), false),
                  part.devices[i]);
    }
}

// First a round trip of a job that came from a site request, then one damaged file after another,
// each with its own message.
TEST_F(FileTest, JobFilesKeepTheSiteRequestAndRefuseWhatCannotRun) {
    jobs::StartRequest request;
    request.scope = protocol::Scope::private_;
    request.game_id = 17;
    request.method = compute::Method::holt_winters;
    request.start_date = "2024-01-03";
    request.end_date = "2024-02-28";
    request.seed_start = 10;
    request.seed_end = 20;
    request.max_offset = 5;
    request.winning_only = true;
    // The fields shared with the request are set to the same values below, so the file describes
    // one consistent job.
    compute::JobSpec spec = small_job(request.method);
    spec.seed_start = 10;
    spec.seed_end = 20;
    spec.max_offset = 5;
    spec.winning_only = true;
    write_job_file(dir_ / "job.json", {spec, request, "Mega Fortune"});
    const Job read = read_job_file(dir_ / "job.json");
    EXPECT_EQ(read.request, request);
    EXPECT_EQ(read.game_name, "Mega Fortune");
    EXPECT_EQ(read.spec.drawings, spec.drawings);
    EXPECT_EQ(read.spec.keep, spec.keep);
    EXPECT_EQ(read.spec.range, spec.range);

    const auto refusal = [&](const std::string& text) {
        write(dir_ / "bad.json", text);
        try {
            read_job_file(dir_ / "bad.json");
        } catch (const FileError& error) {
            // Drops the path and the character after it, as the directory has a random name; what
            // is left is the fixed part of the message.
            return std::string(error.what()).substr((dir_ / "bad.json").string().size() + 1);
        }
        return std::string("(accepted)");
    };
    json job = job_json({spec, request, "Mega Fortune"});
    // The last seed stays 20, so the range now runs backwards although the file itself is well
    // formed.
    job["seed_start"] = 30;
    EXPECT_EQ(refusal(job.dump()), "holds a job that cannot run: the first seed is above the last");
    // Built anew, so that the bad seed from above does not cause the next refusal.
    job = job_json({spec, request, "Mega Fortune"});
    job["version"] = 2;
    EXPECT_EQ(refusal(job.dump()), "was written by another version of ombrix-scan (format version 2)");
    // The version goes back to 1, which leaves the scope as the single thing wrong.
    job["version"] = 1;
    job["site"]["scope"] = "secret";
    EXPECT_EQ(refusal(job.dump()), "has a \"scope\" that is neither \"public\" nor \"private\"");
    // A valid file of the same tool but of the other kind: it contains a job, yet must not be
    // taken for a job file.
    write_part_file(dir_ / "part.json", Part{job_json({spec, {}, {}}), {}, {10, 20}, true, 0, {}, {{}}});
    std::ifstream in(dir_ / "part.json");
    std::stringstream part;
    part << in.rdbuf();
    EXPECT_EQ(refusal(part.str()), "is not a job file of ombrix-scan");
}

// What a scheduler does to a task it preempts: SIGTERM. The shard keeps its restore point and
// says it is unfinished, and the merge will not take it.
TEST_F(FileTest, ATerminatedShardKeepsItsRestorePointAndIsNotMerged) {
    const fs::path part = dir_ / "part-1.json";
    // Some two billion seeds with a thousand offsets on one thread are far more than can finish
    // before the signal arrives.
    testing::ChildProcess child({{OMBRIX_SCAN_PATH, "scan", "--method", "lowest_delta_total", "--range",
                                  "1000", "--drawings", "5,1,9,2", "--seeds", "0-4000000000",
                                  "--max-offset", "1000", "--threads", "1", "--shard", "1/2", "--out",
                                  part.string(), "--checkpoint", (dir_ / "restore-point").string()},
                                 {}});
    // The signal must not be sent before the scan has begun, or it could end the process before
    // there is anything to keep.
    ASSERT_TRUE(child.wait_for_text("Shard 1 of 2: seeds 2000000000-4000000000", std::chrono::seconds(30)))
        << child.err();
    child.signal(SIGTERM);
    const auto code = child.wait(std::chrono::seconds(30));
    ASSERT_TRUE(code.has_value());
    // The program ends with an exit code of its own choice, 130, which a script can tell from
    // success.
    EXPECT_EQ(*code, 130) << child.err();
    EXPECT_TRUE(fs::exists(dir_ / "restore-point"));
    // The part file is written even so, marked as unfinished and without lists, so that the merge
    // can say what is wrong instead of reporting a missing shard.
    const Part read = read_part_file(part);
    EXPECT_FALSE(read.complete);
    EXPECT_TRUE(read.lists.empty());

    const testing::RunResult merged = testing::run_to_end(
        {{OMBRIX_SCAN_PATH, "merge", part.string(), "--out", (dir_ / "merged.json").string()}, {}});
    EXPECT_EQ(merged.code, 1);
    EXPECT_EQ(merged.err, "shard 1 of 2 is unfinished (" + part.string() +
                              "): run it again, with its checkpoint to resume\n");
    // A refused merge leaves no output behind that could be taken for a result.
    EXPECT_FALSE(fs::exists(dir_ / "merged.json"));
}

}  // namespace
}  // namespace ombrix::scan_tool
