// The sets of results the site has not taken: kept before their first send and marked so,
// settled by the site's answer, offered while other jobs run, sent again or let go. A set the
// disk will not take stays in memory, its search's restore point with it, and is written at
// the next chance: the next job, the next look at the kept work, and shutdown.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "jobs/session_impl.h"

namespace ombrix::jobs {

// Takes no lock: mark_sending and settle_kept call it with the mutex held.
bool JobSession::Impl::search_waits_for(const std::string& set) const {
    return std::any_of(unsaved.begin(), unsaved.end(),
                       [&](const UnsavedSet& u) { return u.set.set == set && u.search_waits; });
}

// Returns true once the set is on disk. On a filesystem error the set is held in `unsaved` instead
// and the page is told. It locks the mutex itself and uses `kept` unchecked, so call it unlocked
// and only when there is a store.
bool JobSession::Impl::write_set(UnsentResults& set, bool search_waits) {
    try {
        kept->save_unsent(set);
    } catch (const std::filesystem::filesystem_error& error) {
        spdlog::warn("The unsent results cannot be kept for a later run yet: {}", error.what());
        {
            std::lock_guard lock(mutex);
            const auto same = [&](const UnsavedSet& u) { return u.set.set == set.set; };
            auto found = std::find_if(unsaved.begin(), unsaved.end(), same);
            if (found == unsaved.end()) {
                unsaved.push_back({set, search_waits, search_id});
            } else {
                // Only the contents are replaced. The entry keeps the search_waits and search_id
                // of its first failure, so it stays tied to the search that produced it even if
                // search_id has moved on.
                found->set = set;
            }
        }
        note_kept_problem(fmt::format(
            "The unsent results cannot be kept for a later run yet ({}). They are kept while "
            "Ombrix runs and saved at the next chance{}.",
            error.code().message(),
            search_waits ? "; their search's restore point stays kept until then" : ""));
        return false;
    }
    std::lock_guard lock(mutex);
    // The copy in memory is out of date now; left there, save_unsaved would later write it over
    // the newer file.
    std::erase_if(unsaved, [&](const UnsavedSet& u) { return u.set.set == set.set; });
    return true;
}

// Works through a copy of the list so that the mutex is not held during disk writes.
void JobSession::Impl::save_unsaved() {
    if (!kept) return;
    std::vector<UnsavedSet> waiting;
    {
        std::lock_guard lock(mutex);
        waiting = unsaved;
    }
    for (UnsavedSet& u : waiting) {
        try {
            kept->save_unsent(u.set);
        } catch (const std::filesystem::filesystem_error& error) {
            spdlog::warn("The unsent results still cannot be kept for a later run: {}",
                         error.what());
            // The set stays in `unsaved` for the next call, and the remaining ones are still
            // tried.
            continue;
        }
        spdlog::info("The unsent results kept in memory are now saved for a later run");
        {
            std::lock_guard lock(mutex);
            // Found by its set value, not by position, as the list may have changed while the
            // mutex was free.
            std::erase_if(unsaved, [&](const UnsavedSet& s) { return s.set.set == u.set.set; });
        }
        // Their successor is on the disk now, so the restore point may go.
        if (u.search_waits) forget_finished_search(u.set.owner, u.search_id);
    }
}

// Joins the account's sets on disk with those still in memory. A set present in both is listed
// once, as read from disk.
std::vector<UnsentResults> JobSession::Impl::offered_sets(const std::string& who,
                                                          std::vector<std::string>& problems) {
    std::vector<UnsentResults> sets = kept->load_unsent(who, problems);
    std::lock_guard lock(mutex);
    for (const UnsavedSet& u : unsaved) {
        const auto same = [&](const UnsentResults& s) { return s.set == u.set.set; };
        if (u.set.owner == who && std::none_of(sets.begin(), sets.end(), same)) {
            sets.push_back(u.set);
        }
    }
    // Leaves out sets that are done with but whose files could not be deleted, and the one the
    // current job holds, which would otherwise be offered a second time.
    std::erase_if(sets, [&](const UnsentResults& s) {
        return settled_sets.contains(s.set) || (set_in_hand && set_in_hand->set == s.set);
    });
    // refresh_kept, retry_unsent and discard_unsent each take the front entry, so this order makes
    // the set shown, sent and discarded the same one.
    std::sort(sets.begin(), sets.end(),
              [](const UnsentResults& a, const UnsentResults& b) { return a.set < b.set; });
    return sets;
}

void JobSession::Impl::drop_set(const UnsentResults& set) {
    std::optional<UnsavedSet> in_memory;
    {
        std::lock_guard lock(mutex);
        const auto found = std::find_if(unsaved.begin(), unsaved.end(),
                                        [&](const UnsavedSet& u) { return u.set.set == set.set; });
        if (found != unsaved.end()) {
            // Copied because erase destroys the entry, while its search is let go only after the
            // lock is released: forget_finished_search may take the mutex itself.
            in_memory = *found;
            unsaved.erase(found);
        }
    }
    if (in_memory) {
        // Never written: what kept them until now was their search's restore point.
        if (in_memory->search_waits) forget_finished_search(set.owner, in_memory->search_id);
        return;
    }
    if (kept->forget_unsent(set.owner, set.set)) return;
    std::lock_guard lock(mutex);
    // The file could not be removed, so the set is remembered as settled and offered_sets skips
    // it.
    settled_sets.insert(set.set);
}

// Moves a finished search over to its results. The set is written first and the restore point
// dropped only after that succeeded, so an end of the program in between leaves both on disk
// rather than neither.
void JobSession::Impl::keep_for_sending(std::uint64_t count) {
    if (!kept) return;
    UnsentResults set;
    {
        std::lock_guard lock(mutex);
        set = UnsentResults{owner.value_or(""), status.request, status.game_name, payload, count,
                            0, true, {}};
    }
    const bool on_disk = write_set(set, true);
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex);
        // Stored after the write because write_set receives the set by mutable reference and
        // passes it on to the store; the copy in hand is the set as it stands afterwards.
        set_in_hand = set;
        id = search_id;
        // Kept in memory, the results stand for their search: this run offers it no more.
        if (!on_disk) settled_searches.insert(id);
    }
    if (on_disk) forget_finished_search(set.owner, id);
}

// Records that a send is about to begin. A set that already carries the mark returns early and
// costs no second write; settle_kept clears it after an answered attempt, so the next attempt sets
// it again.
void JobSession::Impl::mark_sending() {
    std::optional<UnsentResults> set;
    bool waits = false;
    {
        std::lock_guard lock(mutex);
        if (!kept || !set_in_hand || set_in_hand->sending) return;
        set_in_hand->sending = true;
        // Copied under the lock so that the disk write below can run without it.
        set = set_in_hand;
        waits = search_waits_for(set->set);
    }
    write_set(*set, waits);
}

// Ends one attempt to send. Without keep_for_retry the set is dropped. With it the set stays in
// hand, and answer_seen decides about the mark: (true, true) clears it and writes the set again,
// (true, false) leaves the set as it was.
void JobSession::Impl::settle_kept(bool keep_for_retry, bool answer_seen) {
    std::optional<UnsentResults> set;
    {
        std::lock_guard lock(mutex);
        if (!kept || !set_in_hand) return;
        set = set_in_hand;
        if (!keep_for_retry) set_in_hand.reset();
    }
    if (!keep_for_retry) {
        drop_set(*set);
        save_unsaved();
        return;
    }
    // Without an answer the site may hold them: the mark that a send began stays.
    if (answer_seen && set->sending) {
        set->sending = false;
        bool waits = false;
        {
            std::lock_guard lock(mutex);
            set_in_hand = set;
            waits = search_waits_for(set->set);
        }
        write_set(*set, waits);
    }
    // Another chance for sets still in memory, including this one if the write just above failed.
    save_unsaved();
}

// Follows the same pattern as resume: a check under the lock, the disk read without it, and a
// second check in refusal_to_begin when the job is about to start.
std::string JobSession::retry_unsent(const Admission& admit) {
    std::string who;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->shutting_down) return "The app is shutting down.";
        if (is_active(impl_->status.state)) return "A job is already running.";
        if (!impl_->kept || !impl_->owner || !impl_->status.unsent_kept) {
            return "There are no unsent results to send.";
        }
        who = *impl_->owner;
    }
    std::vector<std::string> problems;
    auto sets = impl_->offered_sets(who, problems);
    if (!problems.empty()) impl_->note_kept_problem(problems.front());
    // The offer in the status was out of date, so it is withdrawn before the caller is told why
    // nothing can be sent.
    if (sets.empty()) {
        {
            std::lock_guard lock(impl_->mutex);
            impl_->status.unsent_kept.reset();
        }
        impl_->publish_status();
        return problems.empty() ? "There are no unsent results to send." : problems.front();
    }
    UnsentResults oldest = std::move(sets.front());
    return impl_->begin(
        &Impl::run_submission, [&] { return impl_->refusal_to_begin(admit, who); },
        [&] {
            // Saved across reset_for, which would wipe it. Sending results does not use up the
            // interrupted search, so its offer stands while they are sent.
            const auto interrupted = impl_->status.interrupted;
            impl_->reset_for(oldest.request);
            impl_->begin_sending();
            impl_->status.game_name = oldest.game_name;
            impl_->status.interrupted = interrupted;
            // reset_for carried this offer over, but the set it may describe is now the job's own.
            impl_->status.unsent_kept.reset();
            // Copied before the next line moves the whole set away.
            impl_->payload = oldest.payload;
            impl_->set_in_hand = std::move(oldest);
        });
}

std::string JobSession::discard_unsent() {
    std::string who;
    {
        // A running job is no obstacle here, unlike in discard_search, because offered_sets leaves
        // out the set that job has in hand.
        std::lock_guard lock(impl_->mutex);
        if (!impl_->kept || !impl_->owner || !impl_->status.unsent_kept) {
            return "There are no unsent results to discard.";
        }
        who = *impl_->owner;
    }
    std::vector<std::string> problems;
    const auto sets = impl_->offered_sets(who, problems);
    // Drops one set per call; refresh_kept below then offers the next, if there is one.
    if (!sets.empty()) impl_->drop_set(sets.front());
    spdlog::info("The unsent results kept from an earlier job were discarded");
    impl_->refresh_kept();
    return {};
}

}  // namespace ombrix::jobs
