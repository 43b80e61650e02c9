/*
 * Blocks callers on a condition variable for a set time; one stop ends current waits and makes
 * later ones return immediately.
 */
#include "pause.h"

namespace ombrix::sim {

bool Pause::sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return stopped_; });
}

void Pause::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

}  // namespace ombrix::sim
