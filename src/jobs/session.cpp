#include "jobs/session.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

#include "jobs/measured_rates.h"
#include "jobs/session_impl.h"

namespace ombrix::jobs {
namespace {

constexpr auto kStoppedMessage = "Stopped. Nothing was sent.";

void log_stopped() { spdlog::info("The job was stopped; nothing was sent"); }

}  // namespace

JobSession::Impl::Impl(Config session_config, Hooks session_hooks)
    : config(std::move(session_config)), hooks(std::move(session_hooks)) {
    if (config.rates_file) {
        try {
            rates = read_rates(*config.rates_file);
            status.rates = rates;
        } catch (const std::runtime_error& error) {
            status.kept_notice = fmt::format(
                "The measured speeds cannot be read: {}. Each method's next job measures its "
                "own.",
                error.what());
            spdlog::warn("{}", status.kept_notice);
        }
    }
    if (!config.kept_folder) return;
    kept.emplace(*config.kept_folder);
    try {
        if (kept->claim()) return;
        kept_unavailable = fmt::format(
            "Another Ombrix is running with this configuration directory ({}); this one keeps "
            "no interrupted search or unsent results and offers none.",
            config.kept_folder->parent_path().string());
        spdlog::warn("{}", kept_unavailable);
        kept.reset();
        status.kept_unavailable = kept_unavailable;
    } catch (const std::filesystem::filesystem_error& error) {
        // Nothing can be kept there; the first save says so and the jobs go on.
        spdlog::warn("The folder for kept work cannot be used: {}", error.what());
    }
}

void JobSession::Impl::queue_unless_taken_over(Body body, std::uint64_t of_generation) {
    {
        std::lock_guard lock(mutex);
        // Published first, so the body's own updates cannot overtake the page's view of the
        // change; meanwhile a discard may have taken the records over.
        if (generation != of_generation) return;
        // A body still waiting here is replaced; it belongs to an earlier generation, so its
        // changes would have been dropped.
        queued = Queued{body, of_generation};
        if (!runner.joinable()) runner = std::thread([this] { run_queued(); });
    }
    wake.notify_all();
}

void JobSession::Impl::run_queued() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return queued.has_value() || shutting_down; });
        // A body queued just before shutdown still runs: it ends at its first check.
        if (!queued) return;
        const Queued next = *queued;
        queued.reset();
        // Set under the same lock that empties the queue, so no takeover slips in between. If a
        // body of generation 5 runs and a discard raises the generation to 6, owned() turns false.
        running = next.generation;
        lock.unlock();
        try {
            (this->*next.body)();
        } catch (const std::exception& error) {
            // An exception leaving the thread would end the program. fail goes through change, so
            // a body already taken over shows nothing.
            fail(fmt::format("Unexpected error: {}", error.what()));
        }
        lock.lock();
        // begin counts up before it hands out a generation, so the first is 1 and 0 belongs to no
        // body.
        running = 0;
    }
}

void JobSession::Impl::reap_exchanges() {
    std::list<Exchange> finished;
    {
        std::lock_guard lock(mutex);
        for (auto it = exchanges.begin(); it != exchanges.end();) {
            // Taken before the splice, which moves the node to the other list, where stepping on
            // from it would leave exchanges.
            const auto next = std::next(it);
            if (it->finished) finished.splice(finished.end(), exchanges, it);
            it = next;
        }
    }
    // Joined without the lock. Splicing keeps each node in place, so the reference its thread
    // holds stays valid.
    for (auto& exchange : finished) exchange.thread.join();
}

void JobSession::Impl::join_all() {
    // The runner goes first, since its body may still add exchanges to the list.
    if (runner.joinable()) runner.join();
    std::list<Exchange> all;
    {
        std::lock_guard lock(mutex);
        // Swapped out because a thread needs the mutex to mark itself finished; joining with the
        // lock held would deadlock.
        all.swap(exchanges);
    }
    for (auto& exchange : all) exchange.thread.join();
}

void JobSession::Impl::recheck_account_in_background() {
    begin_exchange([this] {
        // This work runs bare on the exchange's thread, with no future to carry an exception, so
        // it must be caught here.
        try {
            hooks.check_user();
        } catch (const std::exception& error) {
            spdlog::error("The account could not be checked again: {}", error.what());
        }
    });
}

void JobSession::Impl::set_state(State state, std::string message) {
    const bool changed = change([&] {
        status.state = state;
        status.message = std::move(message);
        // Usage is shown only while running, so every other state empties it.
        if (state != State::running) status.device_usage.clear();
    });
    if (changed) publish_status();
}

void JobSession::Impl::fail(const std::string& message) {
    spdlog::error("The job cannot run: {}", message);
    set_state(State::failed, message);
}

void JobSession::Impl::stopped() {
    log_stopped();
    set_state(State::stopped, kStoppedMessage);
}

void JobSession::Impl::update_required() {
    spdlog::warn("The job was not started: this version of Ombrix must be updated");
    if (change([this] { status = fresh_status(); })) publish_status();
}

bool JobSession::Impl::cancelled() const {
    std::lock_guard lock(mutex);
    return ending();
}

void JobSession::Impl::publish_status() {
    std::lock_guard order(publish_order);
    JobStatus copy;
    {
        std::lock_guard lock(mutex);
        copy = status;
    }
    if (hooks.on_status) hooks.on_status(copy);
}

void JobSession::Impl::publish_results() {
    std::lock_guard order(publish_order);
    std::optional<JobResults> copy;
    {
        std::lock_guard lock(mutex);
        copy = results;
    }
    // The pointer leads to the local copy and is valid only during the call.
    if (hooks.on_results) hooks.on_results(copy ? &*copy : nullptr);
}

JobSession::JobSession(Config config, Hooks hooks)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(hooks))) {}

JobSession::~JobSession() { shutdown(); }

std::string JobSession::start(const StartRequest& request, const Admission& admit) {
    auto refusal = [&]() -> std::string {
        if (auto why = impl_->refusal_to_begin(admit); !why.empty()) return why;
        // Its restore point would be replaced, so it is taken up or let go first. Unsent
        // results stay kept and offered while the new job runs.
        if (impl_->status.interrupted || impl_->status.resumable) {
            return "Resume or discard the interrupted search first.";
        }
        return {};
    };
    return impl_->begin(&Impl::run_job, refusal, [&] { impl_->reset_for(request); });
}

std::string JobSession::stop() {
    bool ended_here = false;
    {
        std::lock_guard lock(impl_->mutex);
        auto& status = impl_->status;
        if (!is_active(status.state)) return "No job is running.";
        if (status.state == State::submitting) {
            return "The results are being sent; wait for the answer.";
        }
        // A running body sees this at its next check; one that is waiting is woken below.
        impl_->stop_requested = true;
        // A job still waiting for the runner has nothing to end but its status.
        if (impl_->queued && impl_->queued->generation == impl_->generation) {
            // Off the queue, the body never runs, so the closing status is written here. change
            // would refuse it, as running does not match the generation yet.
            impl_->queued.reset();
            status.state = State::stopped;
            status.message = kStoppedMessage;
            status.device_usage.clear();
            ended_here = true;
        }
    }
    impl_->wake.notify_all();
    if (ended_here) {
        log_stopped();
        impl_->publish_status();
    }
    return {};
}

std::string JobSession::retry_submit() {
    auto refusal = [&]() -> std::string {
        if (impl_->shutting_down) return "The app is shutting down.";
        if (impl_->status.state != State::unsent || impl_->payload.empty()) {
            return "There is nothing to send again.";
        }
        return {};
    };
    return impl_->begin(&Impl::run_submission, refusal, [&] {
        // A flag left from an earlier stop would make ending() true and cut the new submission
        // short.
        impl_->stop_requested = false;
        impl_->begin_sending();
    });
}

std::string JobSession::Impl::close_results(bool keep) {
    std::optional<UnsentResults> discarded;
    {
        std::lock_guard lock(mutex);
        if (is_active(status.state)) return "A job is running; stop it first.";
        if (keep && (status.state != State::unsent || payload.empty())) {
            return "There are no unsent results to keep.";
        }
        if (keep && !set_in_hand) {
            return "Nothing can be kept for a later run here; send these results or discard them.";
        }
        if (!payload.empty()) {
            spdlog::info(keep ? "The unsent results are kept for later"
                              : "The results and their unsent payload were discarded");
            discarded = std::exchange(set_in_hand, std::nullopt);
            // Kept, they are one of the account's kept sets from now on.
            if (keep) discarded.reset();
        }
        ++generation;
        status = fresh_status();
        results.reset();
        payload.clear();
    }
    if (discarded) drop_set(*discarded);
    publish_results();
    publish_status();
    refresh_kept();
    return {};
}

std::string JobSession::new_job() { return impl_->close_results(false); }

std::string JobSession::keep_unsent() { return impl_->close_results(true); }

void JobSession::discard() {
    {
        std::lock_guard lock(impl_->mutex);
        // The body under way, if any, now belongs to a past generation: it ends at its next
        // check or wait, and what it still tries to change is dropped.
        ++impl_->generation;
        impl_->queued.reset();
        impl_->status = impl_->fresh_status();
        impl_->results.reset();
        impl_->payload.clear();
        // The results in hand stay kept for their account.
        impl_->set_in_hand.reset();
        impl_->stop_requested = false;
        // The account may change next; its kept work is offered again once it is known.
        impl_->owner.reset();
    }
    impl_->wake.notify_all();
    impl_->publish_results();
    impl_->publish_status();
}

JobStatus JobSession::status() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->status;
}

void JobSession::shutdown() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop_requested = true;
        impl_->shutting_down = true;
    }
    impl_->wake.notify_all();
    impl_->join_all();
    // The last chance for results the disk would not take until now.
    impl_->save_unsaved();
}

}  // namespace ombrix::jobs
