/*
 * Checks how a running job turns its backend's progress reports into published statuses: how often
 * they appear, and which name, speed, load and temperature each device gets. A scripted backend
 * sends the same three reports in both tests. Each test waits for the job to end and then picks
 * the running statuses out of the recorded list.
 */
#include "jobs/session.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "jobs/fake_job.h"
#include "compute/cuda/gpu_monitor.h"

namespace ombrix::jobs {
namespace {

using std::chrono::milliseconds;
using testing::FakeBackend;

// Three reports with per-device counters, then the whole job at once.
FakeBackend::Script reporting_gpus() {
    // The counters are running totals, split 60 to 40 between devices 0 and 3: the third report
    // says 300 pairs, 180 on one and 120 on the other.
    return [](const compute::JobSpec& spec, const compute::ProgressCallback& progress) {
        const auto total = compute::pairs_total(spec);
        for (std::uint64_t i = 1; i <= 3; ++i) {
            // Lets time pass between reports, as the test below expects a speed above zero.
            std::this_thread::sleep_for(milliseconds(2));
            progress({i * 100, total, {{0, i * 60, 0.0}, {3, i * 40, 0.0}}});
        }
        auto result = two_candidates();
        result.complete = true;
        return result;
    };
}

TEST(JobSession, ThrottlesLiveProgressAndNamesTheDevices) {
    // With an interval of zero each report is published; with one of an hour, far longer than the
    // job, none of the three is.
    for (const auto interval : {milliseconds(0), std::chrono::milliseconds(3'600'000)}) {
        SCOPED_TRACE(interval.count());
        FakeJob t;
        t.client_.completed.push(receipt());
        t.use_backend(reporting_gpus(), SessionHarness::fast_timing(), interval);
        ASSERT_EQ(t.session_->start(t.request_), "");
        t.wait_for(State::done);
        std::vector<JobStatus> live;
        for (const auto& status : t.statuses()) {
            // Leaves out a running status that shows no progress yet, which the interval does not
            // hold back.
            if (status.state == State::running && status.pairs_done > 0) live.push_back(status);
        }
        // Holds for both intervals: device figures belong to the running state and must be gone
        // once the job leaves it.
        for (const auto& status : t.statuses()) {
            if (status.state != State::running) {
                EXPECT_TRUE(status.device_usage.empty());
            }
        }
        if (interval.count() > 0) {
            EXPECT_TRUE(live.empty());
            continue;
        }
        ASSERT_EQ(live.size(), 3u);
        EXPECT_EQ(live[2].pairs_done, 300u);
        ASSERT_EQ(live[2].device_usage.size(), 2u);
        EXPECT_EQ(live[2].device_usage[0].name, "GPU Zero");
        // The second entry is device 3: entries follow the report's order, and `index` carries the
        // device's own number. A device with no known name is still listed, with an empty one.
        EXPECT_EQ(live[2].device_usage[1].index, 3);
        EXPECT_EQ(live[2].device_usage[1].name, "");
        EXPECT_GT(live[2].device_usage[1].pairs_per_second, 0.0);
        EXPECT_EQ(live[2].device_usage[1].utilization, 0);
        EXPECT_TRUE(live[2].device_usage[1].measured_by_app);
    }
}

// Each answer has one entry per device, in the order given, and an empty entry means no reading.
// The load is matched by name, the temperature by position, so only the first device has both.
class FixedMonitor : public compute::GpuMonitor {
public:
    std::vector<std::optional<int>> sample(
        const std::vector<compute::DeviceInfo>& devices) override {
        std::vector<std::optional<int>> readings(devices.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].name == "GPU Zero") readings[i] = 88;
        }
        return readings;
    }
    std::vector<std::optional<int>> temperatures(
        const std::vector<compute::DeviceInfo>& devices) override {
        std::vector<std::optional<int>> degrees(devices.size());
        if (!devices.empty()) degrees[0] = 66;
        return degrees;
    }
};

TEST(JobSession, ShowsTheMonitorsReadingWhereItHasOne) {
    FakeJob t;
    FixedMonitor monitor;
    // `make_session` copies this pointer into the config, so it has to be set before the session
    // is made.
    t.monitor_ = &monitor;
    t.client_.completed.push(receipt());
    t.use_backend(reporting_gpus(), SessionHarness::fast_timing(), milliseconds(0));
    ASSERT_EQ(t.session_->start(t.request_), "");
    t.wait_for(State::done);
    std::vector<DeviceUsage> usage;
    for (const auto& status : t.statuses()) {
        // Overwritten at each match, so the last running status with device figures is the one
        // checked.
        if (status.state == State::running && !status.device_usage.empty()) {
            usage = status.device_usage;
        }
    }
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage[0].utilization, 88);
    // The monitor's 88 replaces the app's own measure for the first device; the second has no
    // reading and falls back to it.
    EXPECT_FALSE(usage[0].measured_by_app);
    EXPECT_TRUE(usage[1].measured_by_app);
    EXPECT_EQ(usage[0].temperature, 66);
    EXPECT_EQ(usage[1].temperature, std::nullopt);
}

}  // namespace
}  // namespace ombrix::jobs
