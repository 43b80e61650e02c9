// One search over many machines, on a real one-node Slurm: a job file from the site stand-in,
// the deploy script's array of four shards, the merge, and the submission the site stores.
// The program's site address and CA bundle are compiled in, so the simulator runs on that port.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scan_tool_site.h"
#include "support/child_process.h"
#include "support/one_node_slurm.h"
#include "support/paced_backend.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::OneNodeSlurm;
using testing::RunResult;
using namespace std::chrono_literals;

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

    // sbatch of the deploy script as a cluster user types it, from the work folder, with the
    // tool's test build that follows the test's pacing file.
    RunResult sbatch(const std::string& array, const fs::path& job, const std::vector<std::string>& scan_options,
                     bool wait) const {
        std::vector<std::string> args = {"sbatch", "--array=" + array, "--chdir=" + work_.string(),
                                         "--output=" + (work_ / "task-%a.log").string()};
        args.push_back(wait ? "--wait" : "--parsable");
        args.insert(args.end(), {OMBRIX_DEPLOY_SCRIPT, job.string(), "parts"});
        args.insert(args.end(), scan_options.begin(), scan_options.end());
        return slurm().run(args,
                           {{"OMBRIX_SCAN", OMBRIX_SCAN_PACED_PATH},
                            {"OMBRIX_TEST_PACING", pacing_file().string()},
                            {"OMBRIX_FORCE_CPU", "1"}},
                           wait ? 120s : 30s);
    }

    fs::path pacing_file() const { return work_ / "pacing"; }

    // The tasks standing still where the pacing holds them, by number, with their processes:
    // each held process keeps a marker named by its pid, and its command line names its part.
    std::map<std::string, pid_t> held_tasks() const {
        std::map<std::string, pid_t> held;
        const std::string marker = pacing_file().filename().string() + ".held.";
        for (const auto& entry : fs::directory_iterator(work_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(marker, 0) != 0) continue;
            const auto pid = static_cast<pid_t>(std::stol(name.substr(marker.size())));
            std::string command = read_text("/proc/" + std::to_string(pid) + "/cmdline");
            std::replace(command.begin(), command.end(), '\0', ' ');
            const std::size_t part = command.find("parts/part-");
            if (::kill(pid, 0) != 0 || part == std::string::npos) continue;  // a killed one's marker
            const std::size_t number = part + std::string("parts/part-").size();
            held[command.substr(number, command.find(".json", number) - number)] = pid;
        }
        return held;
    }

    // Until the task's restore point has been written twice more: the second of them was taken
    // after this call began, so it holds all the task did before.
    bool restore_point_renewed(const std::string& task) const {
        const fs::path file = work_ / "parts" / ("task-" + task) / "restore-point";
        std::string seen = fs::exists(file) ? read_text(file) : "";
        for (int renewals = 0; renewals < 2; ++renewals) {
            if (!wait_until([&] { return fs::exists(file) && read_text(file) != seen; }, 60s)) return false;
            seen = read_text(file);
        }
        return true;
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

// Four shards on two processors, two tasks at a time, held under way by the pacing hook: one
// is killed outright and requeued, as a preempted task would be; another is killed and run
// again later by itself, as the README tells (sbatch --array=I). Both take up their restore
// points, and the parts merge to the lists of one scan.
TEST_F(ShardedSearchOnSlurm, AnArrayWithAKilledAndRequeuedTaskAndOneRunAgainMergesToOneScanAndIsStored) {
    const fs::path job = make_job("0-39999", "1279");
    const json whole = single_scan(job);
    // Each task stands still once it has searched a quarter of its shard.
    testing::write_pacing_file(pacing_file(), {.hold_at = 2'500 * 1280});
    const std::vector<std::string> options = {"--threads", "1", "--checkpoint-seconds", "0.2"};

    const RunResult array = sbatch("0-3", job, options, false);
    ASSERT_EQ(array.code, 0) << array.out << array.err << slurm().logs();
    const std::string id = array.out.substr(0, array.out.find_first_of(";\n"));
    std::map<std::string, pid_t> held;
    ASSERT_TRUE(wait_until([&] { return (held = held_tasks()).size() == 2; }, 120s)) << task_logs();
    const std::string requeued = held.begin()->first;
    const std::string rerun = held.rbegin()->first;
    // Killed outright, as a node that fails or a scheduler out of patience kills it: no SIGTERM,
    // no last save.
    for (const auto& [task, pid] : held) {
        ASSERT_TRUE(restore_point_renewed(task)) << task << task_logs();
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
    }
    for (const auto& [task, pid] : held) {
        ASSERT_TRUE(wait_until([&] { return !queued(id + "_" + task); }, 60s)) << task_logs();
        EXPECT_FALSE(fs::exists(work_ / "parts" / ("part-" + task + ".json"))) << task << " wrote its part";
    }
    // A requeued task waits a while before it may start again; the test need not.
    ASSERT_EQ(slurm().run({"scontrol", "requeue", id + "_" + requeued}).code, 0) << slurm().logs();
    ASSERT_EQ(slurm().run({"scontrol", "update", "JobId=" + id + "_" + requeued, "StartTime=now"}).code, 0);
    testing::write_pacing_file(pacing_file(), {});
    ASSERT_TRUE(wait_until([&] { return !queued(id); }, 120s)) << task_logs();

    const RunResult again = sbatch(rerun, job, options, true);
    ASSERT_EQ(again.code, 0) << again.out << again.err << task_logs();
    for (const std::string& task : {requeued, rerun}) {
        const std::string log = read_text(work_ / ("task-" + task + ".log"));
        EXPECT_NE(log.find(task == requeued ? "run 2 on" : "run 1 on"), std::string::npos) << log;
        EXPECT_NE(log.find("Shard " + task + " of 4"), std::string::npos) << log;
        EXPECT_NE(log.find("Taken up from the restore point"), std::string::npos) << log;
    }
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
