// Each method's measured rate, kept for the estimates of later runs: the file reads back what
// was written and refuses a damaged one by name; a session offers an earlier run's rates, shows
// the rate of a search that ran long enough, and tells when it cannot read or keep them.

#include "jobs/measured_rates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "jobs/session_fixture.h"
#include "support/paced_backend.h"
#include "support/temp_dir.h"

namespace ombrix::jobs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

const MeasuredRates kTwoMethods = {
    {compute::Method::lowest_delta_total, {1.25e9, 12, {"Processor (16 threads)"}}},
    {compute::Method::holt_winters, {3.5e10, 20, {"NVIDIA GeForce RTX 4090", "NVIDIA A100"}}},
};

TEST(MeasuredRates, ReadBackAsWrittenForTheOwnerOnlyAndNoneWithoutAFile) {
    TempDir dir;
    const auto file = dir.path / "rates.json";
    EXPECT_TRUE(read_rates(file).empty());
    write_rates(file, kTwoMethods);
    EXPECT_EQ(read_rates(file), kTwoMethods);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A method a later version added is left out; the others still count.
    write_text(file, R"({"future_method":{"pairs_per_second":1,"drawings":1,"devices":[]},)"
                     R"("holt_winters":{"pairs_per_second":2.5,"drawings":9,"devices":["x"]}})");
    EXPECT_EQ(read_rates(file), (MeasuredRates{{compute::Method::holt_winters, {2.5, 9, {"x"}}}}));
}

TEST(MeasuredRates, ADamagedFileIsRefusedByName) {
    TempDir dir;
    const auto file = dir.path / "rates.json";
    for (const std::string text :
         {"{\"holt_winters\":", "[]", R"({"holt_winters":{"drawings":9,"devices":[]}})",
          R"({"holt_winters":{"pairs_per_second":0,"drawings":9,"devices":[]}})",
          R"({"holt_winters":{"pairs_per_second":1,"drawings":-1,"devices":[]}})"}) {
        write_text(file, text);
        try {
            read_rates(file);
            ADD_FAILURE() << "read " << text;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(file.string() + " is damaged ("),
                      std::string::npos)
                << error.what();
        }
    }
}

// A session on the processor whose search goes no faster than its pace.
struct RatesHarness : SessionHarness {
    explicit RatesHarness(fs::path file, double pairs_per_second = 0.0) {
        rates_file_ = std::move(file);
        request_.seed_end = 399'999;
        request_.max_offset = 20;
        testing::Pacing pacing;
        pacing.pairs_per_second = pairs_per_second;
        auto backend = testing::paced(compute::make_cpu_backend(2),
                                      std::make_shared<testing::PaceControl>(pacing));
        auto devices = backend->detect_and_test();
        make_session(std::move(backend), devices);
    }
    ~RatesHarness() { session_->shutdown(); }
};

TEST(MeasuredRates, ASessionOffersTheRatesAnEarlierRunKeptAndSaysWhenItCannotReadThem) {
    TempDir dir;
    const auto file = dir.path / "rates.json";
    write_rates(file, kTwoMethods);
    {
        RatesHarness t(file);
        EXPECT_EQ(t.session_->status().rates, kTwoMethods);
        EXPECT_EQ(t.session_->status().kept_notice, "");
    }
    write_text(file, "{");
    RatesHarness t(file);
    EXPECT_TRUE(t.session_->status().rates.empty());
    EXPECT_EQ(t.session_->status().kept_notice.rfind(
                  "The measured speeds cannot be read: " + file.string() + " is damaged (", 0),
              0u)
        << t.session_->status().kept_notice;
}

// 8.4 million pairs at two million a second: longer than a rate needs to settle, on any machine.
TEST(MeasuredRates, ASearchShowsItsRateAndTellsWhenItCannotBeKept) {
    TempDir dir;
    const auto file = dir.path / "rates.json";
    fs::create_directory(file);
    RatesHarness t(file, 2e6);
    t.client_.completed.push(testing::ok_response(api::CompletedAnswer{
        .ingest_id = 1, .stored_in = "public", .received = 1, .saved = 1, .rejected = {}}));
    ASSERT_EQ(t.session_->start(t.request_), "");
    const JobStatus done = t.wait_for(State::done);
    ASSERT_EQ(done.rates.size(), 1u);
    const MeasuredRate& rate = done.rates.at(compute::Method::lowest_delta_total);
    EXPECT_GT(rate.pairs_per_second, 0.0);
    EXPECT_LE(rate.pairs_per_second, 2.1e6);
    EXPECT_EQ(rate.drawings, 4u);
    EXPECT_EQ(rate.devices, done.devices);
    EXPECT_NE(done.kept_notice.find("The measured speed cannot be kept for the estimates of a "
                                    "later run ("),
              std::string::npos)
        << done.kept_notice;
}

}  // namespace
}  // namespace ombrix::jobs
