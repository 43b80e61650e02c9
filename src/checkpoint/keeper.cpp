/*
 * Takes snapshots of a search ledger and writes them to one path, on a background thread for a due
 * save and on the caller's for save_now. Both hold the mutex from start to end, which guards the
 * pending future, the time of the last attempt and the highest seed count taken. The error of a
 * background write waits in the future until a later call collects it through finish_pending.
 */
#include "checkpoint/keeper.h"

#include <utility>

namespace ombrix::checkpoint {

Keeper::Keeper(std::filesystem::path path, Checkpoint job, Clock::duration interval)
    : path_(std::move(path)),
      interval_(interval),
      job_(std::move(job)),
      seeds_saved_(seeds_finished(job_.state)),
      last_attempt_(Clock::now()) {
    // From here on the ledger holds the state; the job only names what is saved.
    job_.state = {};
}

Keeper::~Keeper() {
    // The search has ended; a late error here changes nothing it could still do.
    if (pending_.valid()) pending_.wait();
}

bool Keeper::save_if_due(const compute::SearchLedger& ledger, double processing_seconds) {
    std::lock_guard lock(mutex_);
    if (Clock::now() - last_attempt_ < interval_) return false;
    if (pending_.valid()) {
        if (pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        // A throw here leaves last_attempt_ alone, so the next call may start a new save at once.
        finish_pending();
    }
    last_attempt_ = Clock::now();
    auto saved = snapshot(ledger, processing_seconds);
    if (!saved) return false;
    // The task owns its path and snapshot, so it needs neither the lock nor the ledger while it
    // writes.
    pending_ = std::async(std::launch::async,
                          [path = path_, saved = std::move(*saved)] { save(path, saved); });
    return true;
}

void Keeper::save_now(const compute::SearchLedger& ledger, double processing_seconds) {
    std::lock_guard lock(mutex_);
    finish_pending();
    last_attempt_ = Clock::now();
    if (const auto saved = snapshot(ledger, processing_seconds)) save(path_, *saved);
}

std::optional<Checkpoint> Keeper::snapshot(const compute::SearchLedger& ledger,
                                           double processing_seconds) {
    compute::SearchState state = ledger.state();
    const std::uint64_t seeds = seeds_finished(state);
    // An equal count passes, so a newer processing time can still be saved.
    if (seeds < seeds_saved_) return std::nullopt;
    seeds_saved_ = seeds;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return Checkpoint{job_.spec, job_.context, std::move(state), processing_seconds,
                      std::chrono::duration_cast<std::chrono::seconds>(now).count()};
}

void Keeper::finish_pending() {
    if (!pending_.valid()) return;
    // Moved out first, so pending_ is empty even when get throws and an error is reported only
    // once.
    std::future<void> done = std::move(pending_);
    done.get();
}

}  // namespace ombrix::checkpoint
