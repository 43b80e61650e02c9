/*
 * Keeps a short history of counter snapshots and compares the newest with the oldest one kept to
 * get pairs per second and utilization for each device. Counters are running totals, so a rate is
 * a difference divided by the time between two snapshots. Each measurement adds a snapshot and
 * drops those no longer needed as a base, so calls must come in time order.
 */
#include "jobs/usage_meter.h"

#include <algorithm>
#include <cmath>

namespace ombrix::jobs {
namespace {

// Rates follow changes without jumping: the base is the newest snapshot at least this old.
constexpr auto kWindow = std::chrono::seconds(2);

// Null means the snapshot has no counter for that device, and the caller then counts from zero.
const compute::DeviceProgress* find_counter(const std::vector<compute::DeviceProgress>& counters,
                                            int device) {
    const auto found = std::find_if(counters.begin(), counters.end(),
                                    [&](const auto& counter) { return counter.device == device; });
    return found == counters.end() ? nullptr : &*found;
}

}  // namespace

UsageMeter::UsageMeter(const std::vector<compute::DeviceInfo>& devices,
                       Clock::time_point search_start)
    : devices_(devices) {
    // An empty snapshot at the start gives the first measurement a base: all work so far, divided
    // by the time since the search began.
    history_.push_back({search_start, {}});
}

std::vector<DeviceUsage> UsageMeter::measure(Clock::time_point now,
                                             const std::vector<compute::DeviceProgress>& counters,
                                             const std::vector<std::optional<int>>& readings,
                                             const std::vector<std::optional<int>>& temperatures) {
    if (counters.empty()) return {};
    // The front is dropped while the snapshot after it is already two seconds old. With snapshots
    // every 0.5 s from 0, the call at 2.5 s drops the one at 0 and measures from 0.5. At least two
    // snapshots remain, so the new one is not compared with itself.
    history_.push_back({now, counters});
    while (history_.size() >= 3 && now - history_[1].time >= kWindow) history_.pop_front();
    const Snapshot& base = history_.front();
    const double window = std::chrono::duration<double>(now - base.time).count();

    std::vector<DeviceUsage> usage;
    usage.reserve(counters.size());
    for (std::size_t i = 0; i < counters.size(); ++i) {
        const compute::DeviceProgress& counter = counters[i];
        const compute::DeviceProgress* before = find_counter(base.devices, counter.device);
        DeviceUsage entry;
        entry.index = counter.device;
        if (const auto* device = configured(counter.device)) entry.name = device->name;
        // When no time has passed since the base, the rate keeps its default instead of dividing
        // by zero.
        if (window > 0) {
            const double pairs = static_cast<double>(counter.pairs_done) -
                                 (before ? static_cast<double>(before->pairs_done) : 0.0);
            entry.pairs_per_second = pairs / window;
        }
        if (i < readings.size() && readings[i]) {
            entry.utilization = readings[i];
        } else if (window > 0) {
            const double busy = counter.busy_seconds - (before ? before->busy_seconds : 0.0);
            // 1.5 busy seconds in a 2 s window give 75. The clamp keeps slight timing differences,
            // such as 2.1 s in 2 s, from showing more than 100.
            entry.utilization =
                static_cast<int>(std::lround(std::clamp(busy / window, 0.0, 1.0) * 100));
            entry.measured_by_app = true;
        }
        if (i < temperatures.size()) entry.temperature = temperatures[i];
        usage.push_back(std::move(entry));
    }
    return usage;
}

std::vector<compute::DeviceInfo> UsageMeter::devices_of(
    const std::vector<compute::DeviceProgress>& counters) const {
    std::vector<compute::DeviceInfo> named;
    named.reserve(counters.size());
    for (const auto& counter : counters) {
        const auto* device = configured(counter.device);
        named.push_back(device ? *device : compute::DeviceInfo(counter.device));
    }
    return named;
}

// The pointer leads into the caller's device list, so it is valid only while that list is
// unchanged.
const compute::DeviceInfo* UsageMeter::configured(int index) const {
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const auto& device) { return device.index == index; });
    return found == devices_.end() ? nullptr : &*found;
}

}  // namespace ombrix::jobs
