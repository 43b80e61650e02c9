#pragma once
// Delays that end early when the simulator stops, so that no handler holds up the shutdown.
// Thread-safe.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ombrix::sim {

class Pause {
  public:
    // Waits `duration`; false when the wait ended because of `stop`.
    bool sleep_for(std::chrono::milliseconds duration);
    void stop();

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
};

}  // namespace ombrix::sim
