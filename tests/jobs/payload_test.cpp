/*
 * Checks the two steps between a finished job and its submission: select_results picks from the
 * recomputed lists what is worth sending, and build_payload turns the picked results into the JSON
 * body. The helpers build small results, a device and a request with known values, so whole bodies
 * can be compared as text. Other tests cover the limits on the number of results and devices and
 * on the size of the body, where a breach is thrown as a runtime_error.
 */
#include "jobs/payload.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace ombrix::jobs {
namespace {

using compute::Method;
using compute::Result;

// JSON has no way to write infinity, so a result holding one cannot be sent as a number.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The score repeats the total, as it does for a result of this method. The two added fields appear
// in the body under the names given here.
Result delta_result(std::uint32_t seed, std::uint32_t offset, std::int64_t total,
                    std::uint32_t hits) {
    Result result{.seed = seed,
                  .offset = offset,
                  .hits = hits,
                  .valid = true,
                  .score = static_cast<double>(total),
                  .fields = {}};
    compute::add(result, "delta_total", total);
    compute::add(result, "lowest_delta", std::int64_t{0});
    return result;
}

// Values such as 0.5, 0.25 and 0.125 are exact in binary, so they print in the body just as
// written here. The mase can be set to make a result that must be left out.
Result mae_result(std::uint32_t seed, std::uint32_t offset, double mae, double mase = 0.5) {
    Result result{
        .seed = seed, .offset = offset, .hits = 1, .valid = true, .score = mae, .fields = {}};
    compute::add(result, "mae", mae);
    compute::add(result, "best_window_size", std::int64_t{3});
    compute::add(result, "mase", mase);
    compute::add(result, "smape", 0.25);
    compute::add(result, "maape", 0.125);
    return result;
}

// Must agree with the text in kDevices, which is this device as the body shows it.
compute::DeviceInfo processor() {
    compute::DeviceInfo device(0);
    device.kind = compute::DeviceInfo::kCpu;
    device.name = "Test CPU";
    device.total_memory = 1024;
    device.total_cores = 4;
    device.capabilities = {{"Physical Cores", "4"}};
    device.compatible = true;
    device.status = "CPU fallback";
    return device;
}

// The scope changes with the method, so the two body tests cover "public" and "private" between
// them. The seed range and the largest offset do not appear in the expected bodies.
StartRequest request(Method method) {
    return {
        .scope = method == Method::lowest_delta_total ? protocol::Scope::public_ : protocol::Scope::private_,
        .game_id = 17,
        .method = method,
        .start_date = "2024-01-02",
        .end_date = "2024-03-04",
        .seed_start = 0,
        .seed_end = 99,
        .max_offset = 10};
}

std::vector<std::uint32_t> seeds(const std::vector<const Result*>& results) {
    std::vector<std::uint32_t> found;
    for (const auto* result : results) found.push_back(result->seed);
    return found;
}

// The keys are in alphabetical order, as nlohmann::json writes them by default. The tests compare
// text, so a renamed or added field changes this string.
constexpr const char* kDevices =
    R"("devices":[{"capabilities":[{"label":"Physical Cores","value":"4"}],"compatible":true,)"
    R"("name":"Test CPU","status":"CPU fallback","total_cores":4,"total_memory":1024}])";

TEST(Payload, PacksALowestDeltaTotalJobWithHitsFromTheFirstListOnly) {
    // Stands between two valid results, to show that it is skipped and does not end the list.
    Result invalid = delta_result(3, 0, 0, 0);
    invalid.valid = false;
    invalid.fields.clear();
    compute::Recomputed recomputed{
        .lists = {{delta_result(9, 4, 12, 1), invalid, delta_result(2, 0, 15, 0)},
                  {delta_result(5, 1, 20, 2)}},
        .complete = true};
    // Seed 3 is dropped as invalid and seed 5 because it is only in the second list, which leaves
    // 9 and 2 in their order. Seed 2 has no hits and is still sent.
    const auto selected = select_results(Method::lowest_delta_total, recomputed);
    EXPECT_EQ(seeds(selected), (std::vector<std::uint32_t>{9, 2}));

    const auto payload =
        build_payload(request(Method::lowest_delta_total), 1234, {processor()}, selected);
    EXPECT_EQ(payload.count, 2u);
    EXPECT_EQ(payload.body,
              std::string(R"({"algorithm":"lowest_delta_total",)") + kDevices +
                  R"(,"end_date":"2024-03-04","game_id":17,"processing_ms":1234,"results":[)"
                  R"({"delta_total":12,"hits":1,"lowest_delta":0,"offset":4,"seed":9},)"
                  R"({"delta_total":15,"hits":0,"lowest_delta":0,"offset":0,"seed":2}],)"
                  R"("scope":"public","start_date":"2024-01-02"})");
}

TEST(Payload, PacksASlidingWindowMaeJobOncePerPairByMae) {
    // Seeds 7 and 8 each come up in several lists. The pair (8, 2) is in two of them and is kept
    // once, while (8, 5) is another pair and stays. By MAE that gives 0.75 for (8, 5), 1.0 for (8,
    // 2), then 2.5 for seeds 6 and 7.
    compute::Recomputed recomputed{
        .lists = {{mae_result(7, 1, 2.5), mae_result(4, 0, 1.5, kInfinity), mae_result(8, 2, 1.0)},
                  {mae_result(8, 2, 1.0), mae_result(6, 3, 2.5)},
                  {mae_result(7, 1, 2.5), mae_result(8, 5, 0.75)}},
        .complete = true};
    const auto selected = select_results(Method::sliding_window_mae, recomputed);
    // Seed 4's infinite MASE keeps it out; equal MAEs are ordered by seed.
    EXPECT_EQ(seeds(selected), (std::vector<std::uint32_t>{8, 8, 6, 7}));

    // 2^40 milliseconds do not fit the field, so the body carries 4294967295, the largest unsigned
    // 32-bit value, and not a wrapped one. Only the best result is passed on, which keeps the
    // expected text short.
    const auto payload = build_payload(request(Method::sliding_window_mae), std::uint64_t{1} << 40,
                                       {processor()}, {selected[0]});
    EXPECT_EQ(payload.body,
              std::string(R"({"algorithm":"sliding_window_mae",)") + kDevices +
                  R"(,"end_date":"2024-03-04","game_id":17,"processing_ms":4294967295,)"
                  R"("results":[{"best_window_size":3,"maape":0.125,"mae":0.75,"mase":0.5,)"
                  R"("offset":5,"seed":8,"smape":0.25}],"scope":"private",)"
                  R"("start_date":"2024-01-02"})");
}

TEST(Payload, StopsAtTheLimitOfEachList) {
    std::vector<Result> many;
    for (std::uint32_t seed = 0; seed < 1200; ++seed)
        many.push_back(delta_result(seed, 0, seed, 0));
    EXPECT_EQ(
        select_results(Method::lowest_delta_total, {.lists = {many}, .complete = true}).size(),
        1000u);

    std::vector<std::vector<Result>> mae_lists(3);
    // The lists use seeds 0 to 399, 1000 to 1399 and 2000 to 2399, so no pair repeats and only the
    // limit can shorten them. From 1200 results 999 remain, 333 for each list.
    for (std::uint32_t list = 0; list < 3; ++list) {
        for (std::uint32_t seed = 0; seed < 400; ++seed) {
            mae_lists[list].push_back(mae_result(list * 1000 + seed, 0, 1.0));
        }
    }
    EXPECT_EQ(
        select_results(Method::sliding_window_mae, {.lists = mae_lists, .complete = true}).size(),
        999u);
    EXPECT_TRUE(select_results(Method::holt_winters, {}).empty());
}

TEST(Payload, RefusesWhatTheSiteWouldNotTake) {
    const Result one = delta_result(1, 0, 3, 0);
    const std::vector<const Result*> results = {&one};
    // Turns the outcome into text: the message of the exception, or "accepted" when none is
    // thrown. Each check below can then compare one string.
    const auto refusal = [&](const std::vector<compute::DeviceInfo>& devices,
                             const std::vector<const Result*>& sent) {
        try {
            build_payload(request(Method::lowest_delta_total), 0, devices, sent);
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(refusal({processor()}, {}), "the job found no result to send");
    EXPECT_EQ(refusal({}, results), "a submission names 1 to 32 devices");
    // 33 is the first number refused and 32 the last accepted, so the pair pins the limit from
    // both sides.
    EXPECT_EQ(refusal(std::vector(33, processor()), results), "a submission names 1 to 32 devices");
    EXPECT_EQ(refusal(std::vector(32, processor()), results), "accepted");

    compute::DeviceInfo wordy = processor();
    // 1100 values of 1000 characters make 1,100,000 bytes before any labels, which is over the
    // limit whether a megabyte is counted as 1,000,000 or 1,048,576. It is all one device, so the
    // device count cannot be the cause.
    wordy.capabilities.assign(1100, {"label", std::string(1000, 'x')});
    EXPECT_EQ(refusal({wordy}, results), "the submission is larger than 1 MB");
}

}  // namespace
}  // namespace ombrix::jobs
