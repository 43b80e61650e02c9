// One search over many machines, on a real one-node Slurm: a job file from the site stand-in,
// the deploy script's array of four shards, the merge, and the submission the site stores.
// The program's site address and CA bundle are compiled in, so the simulator runs on that port.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "scan_tool_site.h"
#include "support/child_process.h"
#include "support/one_node_slurm.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::OneNodeSlurm;
using testing::RunResult;
using namespace std::chrono_literals;

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ShardedSearchOnSlurm : public ScanToolOnTheSite {
  protected:
    static void TearDownTestSuite() {
        slurm_.reset();
        ScanToolOnTheSite::TearDownTestSuite();
    }

    static OneNodeSlurm& slurm() {
        if (!slurm_) slurm_ = std::make_unique<OneNodeSlurm>();
        return *slurm_;
    }

    // sbatch of the deploy script as a cluster user types it, from the work folder.
    RunResult submit_array(const fs::path& job, const std::vector<std::string>& scan_options,
                           bool wait) const {
        std::vector<std::string> args = {"sbatch", "--array=0-3", "--chdir=" + work_.string(),
                                         "--output=" + (work_ / "task-%a.log").string()};
        args.push_back(wait ? "--wait" : "--parsable");
        args.insert(args.end(), {OMBRIX_DEPLOY_SCRIPT, job.string(), "parts"});
        args.insert(args.end(), scan_options.begin(), scan_options.end());
        return slurm().run(args, {{"OMBRIX_SCAN", OMBRIX_SCAN_PATH}, {"OMBRIX_FORCE_CPU", "1"}}, 120s);
    }

    std::string task_logs() const {
        std::string text;
        for (int task = 0; task < 4; ++task) {
            text += "\n--- task " + std::to_string(task) + "\n" +
                    read_text(work_ / ("task-" + std::to_string(task) + ".log"));
        }
        return text + slurm().logs();
    }

    // Polls `done` every 50 ms; false when `timeout` passed first.
    static bool wait_until(const std::function<bool()>& done, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // True while squeue still lists the job, or one task of it ("17_2").
    static bool queued(const std::string& id) {
        return !slurm().run({"squeue", "--noheader", "--jobs=" + id}).out.empty();
    }

    json merge_parts() const {
        std::vector<std::string> args = {"merge"};
        for (int task = 0; task < 4; ++task) {
            args.push_back((work_ / "parts" / ("part-" + std::to_string(task) + ".json")).string());
        }
        args.insert(args.end(), {"--out", (work_ / "merged.json").string()});
        const RunResult merged = scan_tool(args);
        EXPECT_EQ(merged.code, 0) << merged.err << task_logs();
        return read_json(work_ / "merged.json");
    }

    static inline std::unique_ptr<OneNodeSlurm> slurm_;
};

// The results the site must hold: one machine's re-scored first list, scanned by flags, not
// through any file of the many-machine commands.
json expected_results(const json& job) {
    std::string drawings;
    for (const auto& drawing : job["drawings"]) {
        drawings += (drawings.empty() ? "" : ",") + std::to_string(drawing.get<std::uint32_t>());
    }
    const RunResult scanned = testing::run_to_end(
        {{OMBRIX_SCAN_PATH, "scan", "--method", job["method"].get<std::string>(), "--range",
          std::to_string(job["range"].get<std::uint32_t>()), "--drawings", drawings, "--seeds",
          std::to_string(job["seed_start"].get<std::uint32_t>()) + "-" +
              std::to_string(job["seed_end"].get<std::uint32_t>()),
          "--max-offset", std::to_string(job["max_offset"].get<std::uint32_t>())},
         {}},
        60s);
    EXPECT_EQ(scanned.code, 0) << scanned.err;
    const json lists = json::parse(scanned.out)["lists"];
    json results = json::array();
    for (const auto& result : lists[0]) {
        json expected = result["fields"];
        expected["seed"] = result["seed"];
        expected["offset"] = result["offset"];
        expected["hits"] = result["hits"];
        results.push_back(expected);
    }
    return results;
}

// Four shards on two processors, one task at a time each; the third task is killed outright
// once it has saved a restore point, and requeued as a preempted task would be.
TEST_F(ShardedSearchOnSlurm, AnArrayWithAKilledAndRequeuedTaskMergesToOneScanAndIsStored) {
    // Seconds of work per task: restore points are written beside the search, and on a busy
    // machine the first may take a while to reach the disk.
    const fs::path job = make_job("0-199999", "1279");
    const json whole = single_scan(job);

    const RunResult array = submit_array(job, {"--threads", "1", "--checkpoint-seconds", "0.2"}, false);
    ASSERT_EQ(array.code, 0) << array.out << array.err << slurm().logs();
    const std::string id = array.out.substr(0, array.out.find_first_of(";\n"));
    const std::string task = id + "_2";
    const fs::path restore_point = work_ / "parts" / "task-2" / "restore-point";
    ASSERT_TRUE(wait_until([&] { return fs::exists(restore_point); }, 120s)) << task_logs();
    ASSERT_FALSE(fs::exists(work_ / "parts" / "part-2.json")) << "task 2 ended before it was killed";
    ASSERT_EQ(slurm().run({"scancel", "--signal=KILL", "--full", task}).code, 0);
    ASSERT_TRUE(wait_until([&] { return !queued(task); }, 60s)) << task_logs();
    // A requeued task waits a while before it may start again; the test need not.
    ASSERT_EQ(slurm().run({"scontrol", "requeue", task}).code, 0) << slurm().logs();
    ASSERT_EQ(slurm().run({"scontrol", "update", "JobId=" + task, "StartTime=now"}).code, 0);
    ASSERT_TRUE(wait_until([&] { return !queued(id); }, 120s)) << task_logs();

    const std::string log = read_text(work_ / "task-2.log");
    EXPECT_NE(log.find("run 2 on"), std::string::npos) << log;
    EXPECT_NE(log.find("Taken up from the restore point"), std::string::npos) << log;
    const json merged = merge_parts();
    EXPECT_EQ(merged["lists"], whole["lists"]);
    EXPECT_EQ(merged["lists"][0].size(), 1000u);
    EXPECT_EQ(merged["devices"], whole["devices"]);  // one machine: one processor, named once
    std::uint64_t parts_ms = 0;
    for (int part = 0; part < 4; ++part) {
        parts_ms += read_json(work_ / "parts" / ("part-" + std::to_string(part) + ".json"))["processing_ms"]
                        .get<std::uint64_t>();
    }
    EXPECT_EQ(merged["processing_ms"].get<std::uint64_t>(), parts_ms);

    const RunResult sent = scan_tool({"submit", (work_ / "merged.json").string(), "--token",
                                      site_->token("premium_plus")});
    ASSERT_EQ(sent.code, 0) << sent.out << sent.err;
    EXPECT_EQ(sent.out.substr(0, sent.out.find(" (ingest")),
              "Stored in public_results: 1000 received, 1000 saved, 0 rejected");

    const json submissions = site_->submissions();
    ASSERT_EQ(submissions.size(), 1u);
    const json& body = submissions[0]["body"];
    EXPECT_EQ(submissions[0]["account"]["tier"], "premium_plus");
    EXPECT_EQ(body["algorithm"], "lowest_delta_total");
    EXPECT_EQ(body["game_id"], 1);
    EXPECT_EQ(body["scope"], "public");
    EXPECT_EQ(body["start_date"], "2019-01-02");
    EXPECT_EQ(body["end_date"], "2019-01-26");
    EXPECT_EQ(body["devices"], merged["devices"]);
    // The parts' search time, the killed run's included, and the re-scoring on top of it.
    EXPECT_GE(body["processing_ms"].get<std::uint64_t>(), parts_ms);
    EXPECT_EQ(body["results"], expected_results(read_json(job)));
}

// The job file is refused where the page would refuse the job, with the page's words.
TEST_F(ShardedSearchOnSlurm, AJobTheAppWouldRefuseMakesNoJobFile) {
    struct Case {
        std::string account;
        std::vector<std::string> options;  // besides the job's own
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"inactive", {}, "The token or the account is not active."},
        {"revoked", {}, "The token is not usable any more."},
        {"free", {"--scope", "private"}, "Private seeds need Premium Plus."},
        {"premium_plus", {"--method", "holt_winters"}, "Holt-Winters seeds are kept privately; choose Private seeds."},
        {"premium_plus", {"--first", "2019-01-03"}, "The start date is not a drawing of this game."},
        {"premium_plus", {"--game", "999"}, "The game is not on the list any more. Refresh the games."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"job", "--seeds", "0-9", "--max-offset", "5", "--token",
                                         site_->token(c.account), "--out", (work_ / "job.json").string()};
        // A later option of the same name would be "given twice": the case's own come first.
        std::vector<std::string> job_options = kJobOptions;
        for (std::size_t i = 0; i + 1 < c.options.size(); i += 2) {
            const auto at = std::find(job_options.begin(), job_options.end(), c.options[i]);
            if (at != job_options.end()) job_options.erase(at, at + 2);
        }
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), job_options.begin(), job_options.end());
        const RunResult made = scan_tool(args);
        EXPECT_EQ(made.code, 1) << c.refusal;
        EXPECT_EQ(made.err, c.refusal + "\n");
        EXPECT_FALSE(fs::exists(work_ / "job.json")) << c.refusal;
    }
}

}  // namespace
}  // namespace ombrix
