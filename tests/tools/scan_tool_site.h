#pragma once
// ombrix-scan against the site stand-in, on the port and with the CA compiled into this build as
// its site: a work folder per test, and the tool run with no saved token and on the processor.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/site_simulator.h"

namespace ombrix {

inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline nlohmann::json read_json(const std::filesystem::path& file) { return nlohmann::json::parse(read_text(file)); }

class ScanToolOnTheSite : public ::testing::Test {
  protected:
    // Powerball in the simulator: eight drawings, odds 1 in 292,201,338.
    static inline const std::vector<std::string> kJobOptions = {
        "--game", "1", "--first", "2019-01-02", "--last", "2019-01-26", "--method", "lowest_delta_total"};

    static void TearDownTestSuite() { site_.reset(); }

    void SetUp() override {
        if (!site_) site_ = std::make_unique<testing::SiteSimulator>(OMBRIX_SITE_PORT, OMBRIX_SITE_DIR);
        site_->reset();
        std::string pattern = (std::filesystem::temp_directory_path() / "ombrix-shards-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work_ = pattern;
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(work_, ignored);
    }

    testing::RunResult scan_tool(std::vector<std::string> args,
                                 std::chrono::seconds timeout = std::chrono::seconds(60)) const {
        args.insert(args.begin(), OMBRIX_SCAN_PATH);
        return testing::run_to_end({args,
                                    {{"OMBRIX_CONFIG_DIR", (work_ / "config").string()},
                                     {"OMBRIX_TOKEN", std::nullopt},
                                     {"OMBRIX_FORCE_CPU", "1"}}},
                                   timeout);
    }

    // The job file, made from the site by the premium_plus account; `options` come first.
    std::filesystem::path make_job(const std::string& seeds, const std::string& max_offset,
                                   const std::vector<std::string>& options = {}) const {
        std::vector<std::string> args = {"job"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), kJobOptions.begin(), kJobOptions.end());
        args.insert(args.end(), {"--seeds", seeds, "--max-offset", max_offset, "--token",
                                 site_->token("premium_plus"), "--out", (work_ / "job.json").string()});
        const testing::RunResult made = scan_tool(args);
        EXPECT_EQ(made.code, 0) << made.err;
        return work_ / "job.json";
    }

    // One machine's part of the whole job, in whole.json.
    nlohmann::json single_scan(const std::filesystem::path& job) const {
        const testing::RunResult whole =
            scan_tool({"scan", "--job", job.string(), "--out", (work_ / "whole.json").string()});
        EXPECT_EQ(whole.code, 0) << whole.err;
        return read_json(work_ / "whole.json");
    }

    static inline std::unique_ptr<testing::SiteSimulator> site_;
    std::filesystem::path work_;
};

}  // namespace ombrix
