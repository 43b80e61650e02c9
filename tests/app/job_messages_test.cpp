/*
 * Pins the JSON text that job_message, results_message and values_message build for the page. The
 * sample builders supply a request and a finished job, and kRequestJson is the expected form of
 * that request, spliced into the larger messages, so the two must change together. Some tests
 * compare a complete text, which works because the keys come out in alphabetical order; others
 * parse the message and look at single fields. Edge cases such as missing values, unknown states
 * and repeated pairs are covered beside the normal ones.
 */
#include "app/job_messages.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace ombrix::app {
using protocol::Scope;
namespace {

jobs::StartRequest sample_request() {
    return {.scope = Scope::private_,
            .game_id = 5,
            .method = compute::Method::lowest_delta_total,
            .start_date = "2024-01-01",
            .end_date = "2024-01-03",
            .seed_start = 0,
            .seed_end = 99,
            .max_offset = 10,
            .winning_only = false};
}

// The single `method` field of the request appears twice, as an identifier under "algorithm" and
// as a readable name under "method". The keys must stay in alphabetical order, or the texts built
// around this one no longer match.
constexpr auto kRequestJson =
    R"({"algorithm":"lowest_delta_total","end_date":"2024-01-03","game_id":5,"max_offset":10,)"
    R"("method":"Lowest Delta Total","scope":"private","seed_end":99,"seed_start":0,)"
    R"("start_date":"2024-01-01","winning_only":false})";

// The two named figures differ in type on purpose: the integer is written as 9, the double as 0.5.
// The score is set as well, but the expected rows do not contain it.
compute::Result result(std::uint32_t seed, std::uint32_t offset, std::int64_t delta_total) {
    compute::Result r;
    r.seed = seed;
    r.offset = offset;
    r.hits = 1;
    r.valid = true;
    r.score = static_cast<double>(delta_total);
    compute::add(r, "delta_total", delta_total);
    compute::add(r, "lowest_delta", 0.5);
    return r;
}

// Four entries in two lists make three distinct pairs. The receipt adds up: of three received, two
// were saved and one was rejected. Tests take a copy and alter only what they are about.
jobs::JobResults sample_results() {
    jobs::JobResults results;
    results.request = sample_request();
    results.game_name = "Daily";
    results.spec.method = compute::Method::lowest_delta_total;
    results.spec.drawings = {7, 4, 10};
    results.spec.range = 10;
    results.processing_ms = 1234;
    results.devices = {"CPU"};
    // (2, 0) is on both lists: it is shown once, under list 0.
    results.recomputed.lists = {{result(1, 3, 9), result(2, 0, 12)},
                                {result(2, 0, 12), result(8, 1, 20)}};
    results.recomputed.complete = true;
    results.submission.state = jobs::SubmissionState::sent;
    results.submission.sent = 3;
    results.submission.stored_in = "public_seeds";
    results.submission.received = 3;
    results.submission.saved = 2;
    results.submission.rejected = 1;
    results.submission.rejected_reasons = {"duplicate"};
    return results;
}

// Pins how absence is written: unset optional values are null, lists are empty arrays and the
// rates an empty object. The speed is 0.0 rather than 0 because it is a double.
TEST(JobMessage, DefaultStatusIsIdleWithoutARequest) {
    EXPECT_EQ(
        job_message({}),
        R"({"best_so_far":null,"candidates":0,"device_usage":[],"devices":[],"elapsed_ms":0,)"
        R"("game_name":"","interrupted":null,)"
        R"("kept_notice":null,"kept_receipt":null,"kept_unavailable":null,"message":"",)"
        R"("pairs_done":0,"pairs_per_second":0.0,"pairs_total":0,"rates":{},"recompute_done":0,)"
        R"("recompute_total":0,"request":null,"resumable":false,"set_size":0,)"
        R"("site_attempt":null,"state":"idle","type":"job","unsent_kept":null})");
}

TEST(JobMessage, RunningStatusCarriesTheRequestAndEachDevice) {
    jobs::JobStatus status;
    status.state = jobs::State::running;
    status.request = sample_request();
    status.game_name = "Daily";
    status.set_size = 3;
    status.pairs_done = 500;
    status.pairs_total = 1100;
    // JSON has no infinity, so the library writes null, and the page must accept null as a speed.
    status.pairs_per_second = std::numeric_limits<double>::infinity();
    status.elapsed_ms = 250;
    status.devices = {"GPU A", "GPU B"};
    // The second device has no utilization or temperature, and both become null. Its empty name
    // stays an empty string, and its speed stays 0.0.
    status.device_usage = {{0, "GPU A", 75, true, 1.5, 64},
                           {1, "", std::nullopt, false, 0.0, std::nullopt}};
    status.message = "Searching…";
    // Rates are keyed by the method's identifier and are independent of the request, which uses
    // another method here. The value 2.5e9 is written out as 2500000000.0.
    status.rates = {{compute::Method::holt_winters, {2.5e9, 3, {"GPU A", "GPU B"}}}};
    EXPECT_EQ(
        job_message(status),
        std::string(
            R"({"best_so_far":null,"candidates":0,)"
            R"("device_usage":[{"index":0,"measured_by_app":true,"name":"GPU A",)"
            R"("pairs_per_second":1.5,"temperature":64,"utilization":75},)"
            R"({"index":1,"measured_by_app":false,"name":"","pairs_per_second":0.0,)"
            R"("temperature":null,"utilization":null}],"devices":["GPU A","GPU B"],)"
            R"("elapsed_ms":250,"game_name":"Daily","interrupted":null,)"
            R"("kept_notice":null,"kept_receipt":null,"kept_unavailable":null,)"
            R"("message":"Searching…",)"
            R"("pairs_done":500,)"
            R"("pairs_per_second":null,"pairs_total":1100,)"
            R"("rates":{"holt_winters":{"devices":["GPU A","GPU B"],"drawings":3,)"
            R"("pairs_per_second":2500000000.0}},"recompute_done":0,)"
            R"("recompute_total":0,"request":)") +
            kRequestJson +
            R"(,"resumable":false,"set_size":3,"site_attempt":null,"state":"running",)"
            R"("type":"job",)"
            R"("unsent_kept":null})");
}

TEST(JobMessage, KeptWorkIsOfferedWithItsRequestAndProgress) {
    jobs::JobStatus status;
    status.state = jobs::State::stopped;
    status.request = sample_request();
    status.resumable = true;
    // The values go by position: 40 of 100 pairs done, 1500 ms of processing, then the time of the
    // stop. The empty last one becomes "best":null.
    status.interrupted =
        jobs::InterruptedSearch{sample_request(), "Daily", 40, 100, 1500, 1765000000, {}};
    // Also by position: 12 results, the time they were saved, the answer_unseen flag, and 2 for
    // "more". Swapping neighbours of like type would still compile.
    status.unsent_kept = jobs::KeptUnsent{sample_request(), "Daily", 12, 1765000001, true, 2};
    status.kept_notice = "The restore point f is damaged.";
    status.kept_unavailable = "Another Ombrix is running with this configuration directory.";
    const auto message = nlohmann::json::parse(job_message(status));
    EXPECT_EQ(message["resumable"], true);
    EXPECT_EQ(message["interrupted"].dump(),
              R"({"best":null,"game_name":"Daily","pairs_done":40,"pairs_total":100,)"
              R"("processing_ms":1500,)"
              R"("request":)" + std::string(kRequestJson) + R"(,"stopped_at":1765000000})");
    EXPECT_EQ(message["unsent_kept"].dump(),
              R"({"answer_unseen":true,"count":12,"game_name":"Daily","more":2,"request":)" +
                  std::string(kRequestJson) + R"(,"saved_at":1765000001})");
    EXPECT_EQ(message["kept_notice"], "The restore point f is damaged.");
    EXPECT_EQ(message["kept_unavailable"],
              "Another Ombrix is running with this configuration directory.");
}

// A stopped search shows its best candidates so far with the method's columns; none were sent.
TEST(JobMessage, AStoppedSearchCarriesItsBestCandidatesSoFar) {
    jobs::JobStatus status;
    status.state = jobs::State::stopped;
    status.request = sample_request();
    // The count is independent of the list: 734 candidates are reported although only one row is
    // shown.
    status.candidates = 734;
    compute::Result best;
    best.seed = 12;
    best.offset = 3;
    best.hits = 1;
    best.valid = true;
    compute::add(best, "delta_total", std::int64_t{9});
    // Written with 17 digits but expected with 16: the library prints a shorter text that reads
    // back as the same double, so the figure loses nothing.
    compute::add(best, "lowest_delta", 0.97283722387360321);
    status.best_so_far = {best};
    const auto message = nlohmann::json::parse(job_message(status));
    EXPECT_EQ(message["candidates"], 734);
    EXPECT_EQ(message["best_so_far"].dump(),
              R"({"columns":["delta_total","lowest_delta"],"rows":[{"delta_total":9,"hits":1,)"
              R"("list":0,"lowest_delta":0.9728372238736032,"offset":3,"seed":12,"sent":false}]})");
}

TEST(JobMessage, StateBeyondTheKnownOnesReadsFailed) {
    jobs::JobStatus status;
    // No named state has this number. The message must still carry a word the page knows, so the
    // fallback is "failed".
    status.state = static_cast<jobs::State>(42);
    EXPECT_NE(job_message(status).find(R"("state":"failed")"), std::string::npos);
}

// A null pointer stands for no results, and the message then has no other fields that the page
// could take for real ones.
TEST(ResultsMessage, NoResults) {
    EXPECT_EQ(results_message(nullptr), R"({"present":false,"type":"results"})");
}

// Traced through the sample: list 0 gives (1, 3) and (2, 0), list 1 repeats (2, 0), which is
// skipped, and adds (8, 1), making three rows. The last is not marked sent although the submission
// counts three, so the mark depends on the list and not on the count. The set size of 3 is the
// number of drawings.
TEST(ResultsMessage, RowsListByListWithoutRepeatingAPair) {
    const auto results = sample_results();
    EXPECT_EQ(results_message(&results),
              std::string(R"({"columns":["delta_total","lowest_delta"],"devices":["CPU"],)"
                          R"("drawings":[7,4,10],)"
                          R"("game_name":"Daily","kept":2,"main_count":2,"present":true,)"
                          R"("processing_ms":1234,"range":10,"request":)") +
                  kRequestJson +
                  R"(,"rows":[{"delta_total":9,"hits":1,"list":0,"lowest_delta":0.5,"offset":3,)"
                  R"("seed":1,"sent":true},{"delta_total":12,"hits":1,"list":0,"lowest_delta":0.5,)"
                  R"("offset":0,"seed":2,"sent":true},{"delta_total":20,"hits":1,"list":1,)"
                  R"("lowest_delta":0.5,"offset":1,"seed":8,"sent":false}],"set_size":3,)"
                  R"("submission":{"already_stored":0,"code":null,"error":null,"hidden":false,)"
                  R"("kept_for_update":false,"reason":null,"received":3,"rejected":1,)"
                  R"("rejected_reasons":["duplicate"],"retry":false,"saved":2,"sent":3,)"
                  R"("site_said":null,"state":"sent","status":0,"stored_in":"public_seeds"},)"
                  R"("type":"results"})");
}

// Only the pairs the payload carried are marked sent; before anything was packed, none is.
TEST(ResultsMessage, RowsOfListsThePayloadLeavesOutAreNotSent) {
    auto results = sample_results();
    // The state still says "sent" here; a count of zero alone is enough to clear the mark on every
    // row.
    results.submission.sent = 0;
    const auto unsent = nlohmann::json::parse(results_message(&results));
    for (const auto& row : unsent["rows"]) EXPECT_EQ(row["sent"], false);
}

TEST(ResultsMessage, HiddenResultsShowNoRowsButTheKeptCount) {
    auto results = sample_results();
    // Hiding empties the rows and sets main_count to 0, while "kept" still reports the two results
    // of list 0, so the page can say how many there are without showing them.
    results.submission.hidden = true;
    // A number without a named state is reported as "refused", independently of the hiding.
    results.submission.state = static_cast<jobs::SubmissionState>(9);
    const auto message = nlohmann::json::parse(results_message(&results));
    EXPECT_EQ(message["rows"], nlohmann::json::array());
    EXPECT_EQ(message["main_count"], 0);
    EXPECT_EQ(message["kept"], 2);
    EXPECT_EQ(message["submission"]["state"], "refused");
}

TEST(ResultsMessage, ListFieldsAreArraysAndMissingListsKeepNothing) {
    auto results = sample_results();
    // With no lists at all there is no list 0 to count, so both counts must be 0.
    results.recomputed.lists = {};
    EXPECT_NE(results_message(&results).find(R"("kept":0,"main_count":0)"), std::string::npos);

    compute::Result consensus;
    consensus.seed = 4;
    consensus.valid = true;
    // A figure may be a whole list of numbers; it becomes an array inside the row, with 1.0
    // keeping its decimal point.
    compute::add(consensus, "window_scores", std::vector<double>{1.0, 2.5});
    results.recomputed.lists = {{consensus}};
    EXPECT_NE(results_message(&results).find(R"("window_scores":[1.0,2.5])"), std::string::npos);
}

TEST(ValuesMessage, NamesTheSeedOffsetAndRangeOfItsValues) {
    // The seed is 2^32 - 1, the largest 32-bit unsigned value, which would come out as -1 if it
    // were treated as signed. One value equals the range of 10, so the upper end is included.
    EXPECT_EQ(values_message(4294967295u, 100000000u, 10, {7, 4, 10}),
              R"({"offset":100000000,"range":10,"seed":4294967295,"type":"values",)"
              R"("values":[7,4,10]})");
}

}  // namespace
}  // namespace ombrix::app
