// The work a job keeps for a later run: offering it, taking a stopped or interrupted search
// up again where it stood, and letting it go. The unsent sets are kept_unsent.cpp's.

#include <spdlog/spdlog.h>

#include <utility>

#include "jobs/session_impl.h"

namespace ombrix::jobs {
namespace {

// Its best candidates so far are scored as a Stop shows them.
InterruptedSearch offer_of(const KeptSearch& search) {
    // The saved seconds become whole milliseconds with the rest cut off, so 1.5 gives 1500. A
    // checkpoint without lists offers no candidates, which also keeps front() off an empty
    // container.
    const auto& saved = search.checkpoint;
    return {search.context.request,
            search.context.game_name,
            checkpoint::pairs_done(saved.state, saved.spec),
            compute::pairs_total(saved.spec),
            static_cast<std::uint64_t>(saved.processing_seconds * 1000.0),
            saved.saved_at,
            saved.state.lists.empty() ? std::vector<compute::Result>{}
                                      : best_shown(saved.spec, saved.state.lists.front())};
}

// Reads the account's restore point. A damaged file (the loader moved it aside) is logged and
// its text left in `problem`, so that its offer can go and the page can say why.
std::optional<KeptSearch> read_search(const KeptWork& kept, const std::string& who,
                                      std::string& problem) {
    // An empty result has two meanings: with `problem` untouched there is no restore point, with
    // `problem` filled the file was damaged. Callers must look at `problem` to tell them apart.
    // Other exceptions pass through.
    try {
        return kept.load_search(who);
    } catch (const KeptFileError& error) {
        spdlog::error("{}", error.what());
        problem = error.what();
        return std::nullopt;
    }
}

// Puts a line break between entries only: "a" and "b" give "a\nb", and an empty list gives an
// empty text.
std::string joined(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& problem : problems) text += (text.empty() ? "" : "\n") + problem;
    return text;
}

}  // namespace

// Carries over just the two fields that do not belong to a single job; the rest returns to its
// default. It takes no lock itself, although other methods reach the status under the mutex.
JobStatus JobSession::Impl::fresh_status() const {
    JobStatus fresh;
    fresh.kept_unavailable = kept_unavailable;
    fresh.rates = rates;
    return fresh;
}

void JobSession::Impl::reset_for(const StartRequest& request) {
    // Copied out first, because the fresh status assigned next has no offers. The offer of an
    // interrupted search is not carried over here; retry_unsent puts that one back itself.
    const auto unsent = status.unsent_kept;
    status = fresh_status();
    status.state = State::checking;
    status.message = kCheckingAccount;
    status.request = request;
    // Kept sets stay offered while the job runs; the job refreshes them once it has begun.
    status.unsent_kept = unsent;
    results.reset();
    payload.clear();
    // The results in hand, if any, stay kept and join the offered sets.
    set_in_hand.reset();
    premium_plus = false;
    // Cleared so that a stop asked of the previous job does not count for the new one.
    stop_requested = false;
}

// An empty text means the job may begin. Without `who` the owner is not compared, and an empty
// `admit` admits. The admission is asked last, so it runs only when the session itself has no
// objection.
std::string JobSession::Impl::refusal_to_begin(const Admission& admit,
                                               const std::optional<std::string>& who) const {
    if (shutting_down) return "The app is shutting down.";
    if (is_active(status.state)) return "A job is already running.";
    // The account changed while its kept work was being read.
    if (who && owner != who) return "The kept work belongs to another account.";
    return admit ? admit() : std::string();
}

std::string JobSession::Impl::current_owner() const {
    std::lock_guard lock(mutex);
    return owner.value_or("");
}

// Sets waiting in memory get their chance to be written before the offers are gathered. The files
// are read without the mutex, and the results go into the status under one lock, so a reader
// holding it sees both offers change together.
void JobSession::Impl::refresh_kept() {
    const std::string who = current_owner();
    if (!kept || who.empty()) return;
    save_unsaved();
    std::vector<std::string> problems;
    std::string search_problem;
    std::optional<InterruptedSearch> interrupted;
    if (const auto search = read_search(*kept, who, search_problem)) {
        std::lock_guard lock(mutex);
        // A search whose file could not be deleted is still found on disk; its remembered id keeps
        // it from being offered again.
        if (!settled_searches.contains(search->checkpoint.search_id)) {
            interrupted = offer_of(*search);
        }
    }
    if (!search_problem.empty()) problems.push_back(search_problem);
    const std::vector<UnsentResults> sets = offered_sets(who, problems);
    {
        std::lock_guard lock(mutex);
        // What this run holds itself is shown as its own job, not offered a second time.
        const bool own = is_active(status.state) || status.resumable;
        status.interrupted = own ? std::nullopt : std::move(interrupted);
        status.unsent_kept.reset();
        if (!sets.empty()) {
            const UnsentResults& oldest = sets.front();
            // Only the first set is described, and the last value counts the others: with three
            // sets it is 2.
            status.unsent_kept = KeptUnsent{oldest.request,  oldest.game_name, oldest.count,
                                            oldest.saved_at, oldest.sending,   sets.size() - 1};
        }
        // Replaces the notice, whereas note_kept_problem adds to it. Without problems an earlier
        // notice stays.
        if (!problems.empty()) status.kept_notice = joined(problems);
    }
    publish_status();
}

// Gives the job its search: newly prepared when there is nothing to resume, else the saved one,
// since the saved progress is measured against that very spec. It only copies resume_from, because
// open_restore still needs it; open_restore must therefore come later.
std::optional<compute::JobSpec> JobSession::Impl::resumed_spec() {
    std::optional<KeptSearch> from;
    StartRequest request;
    std::string who;
    {
        std::lock_guard lock(mutex);
        from = resume_from;
        request = status.request;
        who = owner.value_or("");
    }
    if (!from) return prepare_spec(request);
    // The owner may have changed since the job was set up, so the restore point's owner is
    // compared again before its work is used.
    if (from->context.owner != who) {
        fail("The interrupted search belongs to another account.");
        return std::nullopt;
    }
    spdlog::info("Taking up the interrupted search: {} of {} pairs done in earlier runs",
                 checkpoint::pairs_done(from->checkpoint.state, from->checkpoint.spec),
                 compute::pairs_total(from->checkpoint.spec));
    if (!change([&] { status.game_name = from->context.game_name; })) return std::nullopt;
    return from->checkpoint.spec;
}

SearchRestore JobSession::Impl::open_restore(const StartRequest& request,
                                             const compute::JobSpec& spec) {
    std::optional<KeptSearch> from;
    SearchContext context;
    {
        std::lock_guard lock(mutex);
        // Taken out rather than copied, so that a later job cannot pick up the same restore point.
        from = std::exchange(resume_from, std::nullopt);
        context = {owner.value_or(""), request, status.game_name};
    }
    const auto interval = std::chrono::duration_cast<Clock::duration>(config.checkpoint_interval);
    return SearchRestore(spec, context, kept ? &*kept : nullptr, from, interval);
}

void JobSession::Impl::note_kept_problem(const std::string& problem) {
    if (problem.empty()) return;
    {
        std::lock_guard lock(mutex);
        // Each problem once, on a line of its own after those told before.
        if (status.kept_notice.find(problem) != std::string::npos) return;
        status.kept_notice += (status.kept_notice.empty() ? "" : "\n") + problem;
    }
    publish_status();
}

// The flag is set before stopped() runs, so the stop is handled with the status already saying
// whether it can be resumed.
void JobSession::Impl::stop_resumably(bool resumable) {
    change([&] { status.resumable = resumable; });
    stopped();
}

// The restore point is deleted by owner alone; the id matters only when that fails. It is then
// remembered in memory, and refresh_kept and resume pass over the search.
void JobSession::Impl::forget_finished_search(const std::string& who, std::uint64_t id) {
    if (!kept || who.empty()) return;
    if (kept->forget_search(who)) return;
    std::lock_guard lock(mutex);
    settled_searches.insert(id);
}

// The owner must be stored first: refresh_kept reads it back and returns at once when it is empty.
void JobSession::offer_kept(const KeptOwner& owner) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->owner = owner.key;
    }
    if (impl_->kept) impl_->note_kept_problem(impl_->kept->take_over_former(owner));
    impl_->refresh_kept();
}

// The state is checked twice. The first look under the lock gives a quick answer, then the file is
// read unlocked, and refusal_to_begin checks again, since a job may have started or the account
// changed meanwhile.
std::string JobSession::resume(const Admission& admit) {
    std::string who;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->shutting_down) return "The app is shutting down.";
        if (is_active(impl_->status.state)) return "A job is already running.";
        if (!impl_->kept || !impl_->owner ||
            !(impl_->status.interrupted || impl_->status.resumable)) {
            return "There is no interrupted search to resume.";
        }
        who = *impl_->owner;
    }
    std::string problem;
    auto search = read_search(*impl_->kept, who, problem);
    // A damaged restore point cannot be resumed, so both marks that would let the page offer it
    // are withdrawn along with the report.
    if (!problem.empty()) {
        impl_->withdraw_offer(problem, [](JobStatus& status) {
            status.interrupted.reset();
            status.resumable = false;
        });
        return problem;
    }
    {
        std::lock_guard lock(impl_->mutex);
        if (search && impl_->settled_searches.contains(search->checkpoint.search_id)) {
            search.reset();
        }
    }
    if (!search) return "There is no interrupted search to resume.";
    return impl_->begin(
        &Impl::run_job, [&] { return impl_->refusal_to_begin(admit, who); },
        [&] {
            // reset_for comes first, as it replaces the whole status and would wipe the game name.
            // The search is moved last because the lines before it still read from it.
            impl_->reset_for(search->context.request);
            impl_->status.game_name = search->context.game_name;
            impl_->resume_from = std::move(search);
        });
}

std::string JobSession::discard_search() {
    std::string who;
    {
        std::lock_guard lock(impl_->mutex);
        if (is_active(impl_->status.state)) return "A job is running; stop it first.";
        if (!impl_->kept || !impl_->owner ||
            !(impl_->status.interrupted || impl_->status.resumable)) {
            return "There is no interrupted search to discard.";
        }
        who = *impl_->owner;
        // The offer goes before the file is touched, so a second call meanwhile finds nothing to
        // discard.
        impl_->status.interrupted.reset();
        impl_->status.resumable = false;
    }
    if (!impl_->kept->forget_search(who)) {
        // Let go all the same: this run never offers it again.
        std::string problem;
        // The id is known only from the file, so it is read back here. forget_finished_search then
        // tries the deletion once more and, if that fails too, remembers the id.
        if (const auto search = read_search(*impl_->kept, who, problem)) {
            impl_->forget_finished_search(who, search->checkpoint.search_id);
        }
    }
    spdlog::info("The interrupted search was discarded");
    impl_->publish_status();
    return {};
}

}  // namespace ombrix::jobs
