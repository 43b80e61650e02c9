#include "checkpoint/keeper.h"

#include <utility>

namespace ombrix::checkpoint {

Keeper::Keeper(std::filesystem::path path, Checkpoint job, Clock::duration interval)
    : path_(std::move(path)),
      interval_(interval),
      job_(std::move(job)),
      seeds_saved_(seeds_finished(job_.state)),
      last_attempt_(Clock::now()) {}

bool Keeper::save_if_due(const compute::SearchLedger& ledger, double processing_seconds) {
    std::lock_guard lock(mutex_);
    if (Clock::now() - last_attempt_ < interval_) return false;
    save_locked(ledger, processing_seconds);
    return true;
}

void Keeper::save_now(const compute::SearchLedger& ledger, double processing_seconds) {
    std::lock_guard lock(mutex_);
    save_locked(ledger, processing_seconds);
}

void Keeper::save_locked(const compute::SearchLedger& ledger, double processing_seconds) {
    last_attempt_ = Clock::now();
    compute::SearchState state = ledger.state();
    const std::uint64_t seeds = seeds_finished(state);
    if (seeds < seeds_saved_) return;
    job_.state = std::move(state);
    job_.processing_seconds = processing_seconds;
    job_.saved_at = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    save(path_, job_);
    seeds_saved_ = seeds;
}

}  // namespace ombrix::checkpoint
