/*
 * Folds each batch of ledger changes into running copies of the candidate lists and writes the
 * full checkpoint from them, in the background or in the caller. The one future, pending_, stands
 * for whichever write is under way, a save or a time write, so the two never overlap. A finished
 * write's filesystem error is parked in failure_ until a save call throws it. The background save
 * takes no lock: lists_ stays its own because nothing else calls write while pending_ is valid.
 */
#include "checkpoint/keeper.h"

#include <random>
#include <utility>

namespace ombrix::checkpoint {
namespace {

constexpr auto kTimeInterval = std::chrono::seconds(2);

// Never returns 0, which the constructor reads as a job without an id.
std::uint64_t new_search_id() {
    std::random_device random;
    std::uint64_t id = 0;
    while (id == 0) id = (std::uint64_t{random()} << 32) ^ random();
    return id;
}

std::int64_t seconds_since_1970() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

}  // namespace

Keeper::Keeper(std::filesystem::path path, Checkpoint job, Clock::duration interval,
               compute::SearchLedger& ledger, bool from_file)
    : path_(std::move(path)),
      interval_(interval),
      ledger_(ledger),
      job_(std::move(job)),
      lists_(compute::make_lists(job_.spec)),
      last_attempt_(Clock::now()),
      last_time_write_(Clock::now()),
      holds_search_(from_file) {
    if (job_.search_id == 0) job_.search_id = new_search_id();
    for (std::size_t k = 0; k < lists_.size() && k < job_.state.lists.size(); ++k) {
        for (const compute::Candidate& c : job_.state.lists[k]) lists_[k].add(c);
    }
    // From here on the ledger holds the state; the job only names what is saved.
    job_.state = {};
    ledger_.record_changes();
}

// The save task uses this object, so it must end first; wait, unlike get, does not rethrow its
// error out of the destructor.
Keeper::~Keeper() {
    // The search has ended; a late error here changes nothing it could still do.
    if (pending_.valid()) pending_.wait();
}

bool Keeper::save_if_due(double processing_seconds) {
    std::lock_guard lock(mutex_);
    if (pending_.valid()) {
        // Only polls, so the search is not held up; last_attempt_ stays as it was, and an overdue
        // save starts on a later call.
        if (pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        finish_pending();
        throw_failure();
    }
    const auto now = Clock::now();
    if (now - last_attempt_ >= interval_) {
        // Counted from the start, and for failed saves too: with a 60 s interval, a save begun at
        // 60 s and taking 5 s is followed by one due at 120 s.
        last_attempt_ = now;
        const std::int64_t saved_at = seconds_since_1970();
        auto changes = ledger_.take_changes();
        pending_is_save_ = true;
        pending_ = std::async(std::launch::async,
                              [this, changes = std::move(changes), processing_seconds, saved_at] {
                                  write(changes, processing_seconds, saved_at);
                              });
        return true;
    }
    if (now - last_time_write_ >= kTimeInterval) {
        last_time_write_ = now;
        pending_is_save_ = false;
        pending_ = std::async(std::launch::async, [path = path_, id = job_.search_id,
                                                   processing_seconds] {
            save_time(path, id, processing_seconds);
        });
    }
    return false;
}

void Keeper::save_now(double processing_seconds) {
    std::lock_guard lock(mutex_);
    // Must come before write, which would otherwise share lists_ with a running save.
    finish_pending();
    throw_failure();
    last_attempt_ = Clock::now();
    const auto changes = ledger_.take_changes();
    write(changes, processing_seconds, seconds_since_1970());
    holds_search_ = true;
}

bool Keeper::holds_search() {
    std::lock_guard lock(mutex_);
    if (pending_.valid() && pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        finish_pending();  // a failure waits for the next save to be told
    }
    return holds_search_;
}

void Keeper::finish_pending() {
    if (!pending_.valid()) return;
    std::future<void> done = std::move(pending_);
    try {
        done.get();
        // A successful time write does not show that the file holds the search.
        if (pending_is_save_) holds_search_ = true;
    } catch (const std::filesystem::filesystem_error&) {
        failure_ = std::current_exception();
    }
}

void Keeper::throw_failure() {
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void Keeper::write(const compute::LedgerChanges& changes, double processing_seconds,
                   std::int64_t saved_at) {
    // Merged before the file is written, so candidates already taken from the ledger survive a
    // failed save and go out with the next.
    for (const compute::ListedCandidate& taken : changes.taken) {
        if (taken.list < lists_.size()) lists_[taken.list].add(taken.candidate);
    }
    Checkpoint saved{job_.spec, job_.context, {changes.finished, {}, changes.in_flight},
                     processing_seconds, saved_at, job_.search_id};
    for (const compute::TopList& list : lists_) saved.state.lists.push_back(list.candidates());
    save(path_, saved);
}

}  // namespace ombrix::checkpoint
