// The work a job keeps for a later run: offering it, taking a stopped or interrupted search
// up again where it stood, sending kept results again, and letting either go.

#include <spdlog/spdlog.h>

#include <utility>

#include "jobs/session_impl.h"

namespace ombrix::jobs {
namespace {

InterruptedSearch offer_of(const KeptSearch& search) {
    const auto& saved = search.checkpoint;
    return {search.context.request,
            search.context.game_name,
            checkpoint::pairs_done(saved.state, saved.spec),
            compute::pairs_total(saved.spec),
            static_cast<std::uint64_t>(saved.processing_seconds * 1000.0),
            saved.saved_at};
}

// Reads one kind of kept work. A damaged file (the loader moved it aside) is logged and its
// text left in `problem`, so that its offer can go and the page can say why.
template <class Load>
auto read_kept(Load&& load, std::string& problem) -> decltype(load()) {
    try {
        return std::forward<Load>(load)();
    } catch (const KeptFileError& error) {
        spdlog::error("{}", error.what());
        problem = error.what();
        return std::nullopt;
    }
}

}  // namespace

void JobSession::Impl::reset_for(const StartRequest& request) {
    const auto unsent = status.unsent_kept;
    status = JobStatus{};
    status.state = State::checking;
    status.message = kCheckingAccount;
    status.request = request;
    status.unsent_kept = unsent;
    results.reset();
    payload.clear();
    premium_plus = false;
    stop_requested = false;
    kept_unsent_count.reset();
}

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

void JobSession::Impl::refresh_kept() {
    std::optional<std::string> who;
    {
        std::lock_guard lock(mutex);
        who = owner;
    }
    if (!kept || !who) return;
    std::optional<InterruptedSearch> interrupted;
    std::optional<KeptUnsent> unsent;
    std::string search_problem;
    std::string unsent_problem;
    if (const auto search = read_kept([&] { return kept->load_search(*who); }, search_problem)) {
        interrupted = offer_of(*search);
    }
    if (const auto found = read_kept([&] { return kept->load_unsent(*who); }, unsent_problem)) {
        unsent = KeptUnsent{found->request, found->game_name, found->count, found->saved_at};
    }
    const std::string problems =
        search_problem + (search_problem.empty() || unsent_problem.empty() ? "" : " ") +
        unsent_problem;
    {
        std::lock_guard lock(mutex);
        if (is_active(status.state)) return;
        // What this run holds itself is shown as its own job, not offered a second time.
        status.interrupted = status.resumable ? std::nullopt : std::move(interrupted);
        status.unsent_kept = payload.empty() ? std::move(unsent) : std::nullopt;
        if (!problems.empty()) status.kept_notice = problems;
    }
    publish_status();
}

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
    if (from->context.owner != who) {
        fail("The interrupted search belongs to another account.");
        return std::nullopt;
    }
    spdlog::info("Taking up the interrupted search: {} of {} pairs done in earlier runs",
                 offer_of(*from).pairs_done, compute::pairs_total(from->checkpoint.spec));
    if (!change([&] { status.game_name = from->context.game_name; })) return std::nullopt;
    return from->checkpoint.spec;
}

SearchRestore JobSession::Impl::open_restore(const StartRequest& request,
                                             const compute::JobSpec& spec) {
    std::optional<KeptSearch> from;
    SearchContext context;
    {
        std::lock_guard lock(mutex);
        from = std::exchange(resume_from, std::nullopt);
        context = {owner.value_or(""), request, status.game_name};
    }
    const auto interval = std::chrono::duration_cast<Clock::duration>(config.checkpoint_interval);
    return SearchRestore(spec, context, kept, from, interval);
}

void JobSession::Impl::note_kept_problem(const std::string& problem) {
    if (problem.empty()) return;
    {
        std::lock_guard lock(mutex);
        status.kept_notice = problem;
    }
    publish_status();
}

void JobSession::Impl::stop_resumably(bool resumable) {
    change([&] { status.resumable = resumable; });
    stopped();
}

void JobSession::Impl::settle_kept(bool keep_unsent) {
    const std::string who = current_owner();
    if (!kept) return;
    std::optional<UnsentResults> unsent;
    bool from_file = false;
    {
        std::lock_guard lock(mutex);
        from_file = kept_unsent_count.has_value();
        if (keep_unsent && !payload.empty()) {
            const std::uint64_t count =
                results ? results->submission.sent : kept_unsent_count.value_or(0);
            unsent = UnsentResults{who, status.request, status.game_name, payload, count, 0};
        }
        kept_unsent_count.reset();
    }
    // The results now stand on their own, kept or sent, so their search's restore point goes.
    if (!from_file) kept->forget_search(who);
    if (!unsent) {
        kept->forget_unsent(who);
        return;
    }
    try {
        kept->save_unsent(*unsent);
    } catch (const std::filesystem::filesystem_error& error) {
        spdlog::warn("The unsent results cannot be kept for a later run: {}", error.what());
        note_kept_problem(fmt::format("The unsent results cannot be kept for a later run ({}).",
                                      error.code().message()));
    }
}

void JobSession::offer_kept(const std::string& owner) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->owner = owner;
    }
    impl_->refresh_kept();
}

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
        if (!impl_->payload.empty()) return "Send or discard the unsent results first.";
        who = *impl_->owner;
    }
    std::string problem;
    auto search = read_kept([&] { return impl_->kept->load_search(who); }, problem);
    if (!problem.empty()) {
        impl_->withdraw_offer(problem, [](JobStatus& status) {
            status.interrupted.reset();
            status.resumable = false;
        });
        return problem;
    }
    if (!search) return "There is no interrupted search to resume.";
    return impl_->begin(
        &Impl::run_job, [&] { return impl_->refusal_to_begin(admit, who); },
        [&] {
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
        impl_->status.interrupted.reset();
        impl_->status.resumable = false;
    }
    impl_->kept->forget_search(who);
    spdlog::info("The interrupted search was discarded");
    impl_->publish_status();
    return {};
}

std::string JobSession::retry_unsent(const Admission& admit) {
    std::string who;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->shutting_down) return "The app is shutting down.";
        if (is_active(impl_->status.state)) return "A job is already running.";
        if (!impl_->kept || !impl_->owner || !impl_->status.unsent_kept) {
            return "There are no unsent results to send.";
        }
        if (!impl_->payload.empty()) return "Send or discard the unsent results first.";
        who = *impl_->owner;
    }
    std::string problem;
    auto unsent = read_kept([&] { return impl_->kept->load_unsent(who); }, problem);
    if (!problem.empty()) {
        impl_->withdraw_offer(problem, [](JobStatus& status) { status.unsent_kept.reset(); });
        return problem;
    }
    if (!unsent) return "There are no unsent results to send.";
    return impl_->begin(
        &Impl::run_submission, [&] { return impl_->refusal_to_begin(admit, who); },
        [&] {
            const auto interrupted = impl_->status.interrupted;
            impl_->reset_for(unsent->request);
            impl_->begin_sending();
            impl_->status.game_name = unsent->game_name;
            impl_->status.interrupted = interrupted;
            impl_->status.unsent_kept.reset();
            impl_->payload = std::move(unsent->payload);
            impl_->kept_unsent_count = unsent->count;
        });
}

std::string JobSession::discard_unsent() {
    std::string who;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->kept || !impl_->owner || !impl_->status.unsent_kept) {
            return "There are no unsent results to discard.";
        }
        who = *impl_->owner;
        impl_->status.unsent_kept.reset();
    }
    impl_->kept->forget_unsent(who);
    spdlog::info("The unsent results kept from an earlier run were discarded");
    impl_->publish_status();
    return {};
}

}  // namespace ombrix::jobs
