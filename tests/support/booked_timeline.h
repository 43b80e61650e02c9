#pragma once
// The pairs a paced run had booked (in its pacing record) whenever the test looked, so that the
// work of the run's last moments before a kill is known in pairs: a burst of units booked at
// once counts where it came, not at the run's pace. A look comes late when the test is slow,
// which only makes the work of those moments look larger.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "support/paced_backend.h"

namespace ombrix::testing {

class BookedTimeline {
  public:
    using Clock = std::chrono::steady_clock;

    explicit BookedTimeline(std::filesystem::path pacing) : pacing_(std::move(pacing)) {}

    // A run that starts from `pairs` now.
    void begin(std::uint64_t pairs) { seen_ = {{Clock::now(), pairs}}; }
    void look() {
        if (const auto record = read_record(pacing_)) note(Clock::now(), record->booked);
    }
    void note(Clock::time_point at, std::uint64_t booked) {
        if (booked > seen_.back().second) seen_.emplace_back(at, booked);
    }
    std::uint64_t last() const { return seen_.back().second; }
    // What the run had booked by `moment`, as far as the test saw.
    std::uint64_t by(Clock::time_point moment) const {
        std::uint64_t booked = seen_.front().second;
        for (const auto& [at, pairs] : seen_) {
            if (at > moment) break;
            booked = pairs;
        }
        return booked;
    }

  private:
    const std::filesystem::path pacing_;
    std::vector<std::pair<Clock::time_point, std::uint64_t>> seen_{{Clock::now(), 0}};
};

}  // namespace ombrix::testing
