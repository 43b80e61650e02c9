#pragma once
// Turns the per-device counters of a GPU search into rates and busy shares over a sliding
// window of about two seconds. Not thread-safe: a search reports its progress one call at a time.

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "compute/device_info.h"
#include "compute/search.h"
#include "jobs/records.h"

namespace ombrix::jobs {

class UsageMeter {
public:
    using Clock = std::chrono::steady_clock;

    // `devices` must outlive the meter.
    UsageMeter(const std::vector<compute::DeviceInfo>& devices, Clock::time_point search_start);

    // What to ask the GPU monitor about: the configured description of each counter's device,
    // or one with only its index set.
    std::vector<compute::DeviceInfo> devices_of(
        const std::vector<compute::DeviceProgress>& counters) const;

    // One entry per counter, in order; empty for a processor search, which sends no counters.
    // `readings` holds the monitor's utilization per counter (empty without a monitor); where it
    // has none, the busy share is worked out from the kernel time. `temperatures` likewise
    // holds the monitor's temperatures, passed on as they are.
    std::vector<DeviceUsage> measure(Clock::time_point now,
                                     const std::vector<compute::DeviceProgress>& counters,
                                     const std::vector<std::optional<int>>& readings,
                                     const std::vector<std::optional<int>>& temperatures = {});

private:
    struct Snapshot {
        Clock::time_point time;
        std::vector<compute::DeviceProgress> devices;
    };

    const compute::DeviceInfo* configured(int index) const;

    const std::vector<compute::DeviceInfo>& devices_;
    std::deque<Snapshot> history_;
};

}  // namespace ombrix::jobs
