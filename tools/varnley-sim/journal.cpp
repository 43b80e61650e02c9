/*
 * Keeps entries in one mutex-guarded JSON array; list returns a copy, so callers can serialise it
 * without the lock.
 */
#include "journal.h"

namespace ombrix::sim {

void Journal::record(nlohmann::json entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

nlohmann::json Journal::list() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void Journal::clear() {
    std::lock_guard lock(mutex_);
    entries_ = nlohmann::json::array();
}

}  // namespace ombrix::sim
