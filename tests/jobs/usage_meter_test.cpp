/*
 * Checks how a usage meter turns running totals of pairs and busy seconds into a rate and a
 * utilization for each device. The meter keeps earlier snapshots and compares the new totals with
 * a base snapshot, so the order and times of the measure calls matter. Times are passed in as
 * offsets from a fixed start, so no test has to sleep. Readings from a monitor replace the
 * computed utilization where they exist.
 */
#include "jobs/usage_meter.h"

#include <gtest/gtest.h>

namespace ombrix::jobs {
namespace {

using std::chrono::milliseconds;
using Clock = UsageMeter::Clock;

// The second device has no PCI bus id.
std::vector<compute::DeviceInfo> two_gpus() {
    compute::DeviceInfo first(0);
    first.name = "GPU Zero";
    first.pci_bus_id = "0000:01:00.0";
    compute::DeviceInfo second(1);
    second.name = "GPU One";
    return {first, second};
}

class UsageMeterTest : public ::testing::Test {
protected:
    const Clock::time_point start_ = Clock::now();
    const std::vector<compute::DeviceInfo> devices_ = two_gpus();
};

TEST_F(UsageMeterTest, MeasuresBusyShareAndRateOverTheWindowWithoutAMonitor) {
    struct Case {
        double busy_seconds;
        int utilization;
    };
    // Over 2 s, 1.5 busy seconds give 75 %. 2.6 would give 130 % and is capped at 100, and a
    // negative total is raised to 0. The 3000 pairs give 1500 a second in every case.
    for (const Case& c : {Case{1.5, 75}, Case{0.0, 0}, Case{2.6, 100}, Case{-1.0, 0}}) {
        SCOPED_TRACE(c.busy_seconds);
        // A new meter for each case, because measure remembers snapshots that would change the
        // next window.
        UsageMeter meter(devices_, start_);
        const auto usage =
            meter.measure(start_ + milliseconds(2000), {{0, 3000, c.busy_seconds}}, {});
        ASSERT_EQ(usage.size(), 1u);
        EXPECT_EQ(usage[0].index, 0);
        EXPECT_EQ(usage[0].name, "GPU Zero");
        EXPECT_EQ(usage[0].utilization, c.utilization);
        EXPECT_TRUE(usage[0].measured_by_app);
        EXPECT_DOUBLE_EQ(usage[0].pairs_per_second, 1500.0);
    }
}

TEST_F(UsageMeterTest, SlidesTheBaseToTheNewestSnapshotAtLeastTwoSecondsOld) {
    UsageMeter meter(devices_, start_);
    meter.measure(start_ + milliseconds(1000), {{0, 1000, 1.0}}, {});
    // At 3.5 s this snapshot is 1.5 s old, too young to be the base. Counting from 1 s gives 1000
    // pairs in 2.5 s, and 1.5 busy seconds in 2.5 s, which is 60 %.
    meter.measure(start_ + milliseconds(2000), {{0, 2000, 2.0}}, {});
    // At 3.5 s the snapshot of 1 s is 2.5 s old, so the start snapshot drops out of the window.
    const auto usage = meter.measure(start_ + milliseconds(3500), {{0, 2000, 2.5}}, {});
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_DOUBLE_EQ(usage[0].pairs_per_second, 1000.0 / 2.5);
    EXPECT_EQ(usage[0].utilization, 60);
}

TEST_F(UsageMeterTest, PrefersTheMonitorAndNamesUnknownDevicesByIndexOnly) {
    UsageMeter meter(devices_, start_);
    // Index 7 is not among the devices given to the meter; it must still be reported, with an
    // empty name.
    const std::vector<compute::DeviceProgress> counters = {
        {0, 10, 0.5}, {1, 20, 0.5}, {7, 30, 0.5}};
    const auto asked = meter.devices_of(counters);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].pci_bus_id, "0000:01:00.0");
    EXPECT_EQ(asked[2].index, 7);
    EXPECT_EQ(asked[2].name, "");

    // Both reading lists are shorter than the counters. Without a utilization reading the busy
    // share steps in, 0.5 s of 1 s or 50 %; a missing temperature has no substitute and stays
    // empty.
    const auto usage = meter.measure(start_ + milliseconds(1000), counters, {std::nullopt, 42},
                                     {71, std::nullopt});
    ASSERT_EQ(usage.size(), 3u);
    EXPECT_EQ(usage[0].temperature, 71);
    EXPECT_EQ(usage[1].temperature, std::nullopt);
    EXPECT_EQ(usage[2].temperature, std::nullopt);
    EXPECT_EQ(usage[0].utilization, 50);
    EXPECT_TRUE(usage[0].measured_by_app);
    EXPECT_EQ(usage[1].utilization, 42);
    EXPECT_FALSE(usage[1].measured_by_app);
    EXPECT_EQ(usage[2].name, "");
    EXPECT_EQ(usage[2].utilization, 50);
}

TEST_F(UsageMeterTest, ReportsNothingForAProcessorAndNoShareForAnEmptyWindow) {
    UsageMeter meter(devices_, start_);
    EXPECT_TRUE(meter.measure(start_ + milliseconds(500), {}, {}).empty());
    // No time has passed since the start, so there is nothing to divide by: the share is left
    // unset and the rate is 0.
    const auto usage = meter.measure(start_, {{1, 10, 0.1}}, {});
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].utilization, std::nullopt);
    EXPECT_FALSE(usage[0].measured_by_app);
    EXPECT_EQ(usage[0].pairs_per_second, 0.0);
}

}  // namespace
}  // namespace ombrix::jobs
