#include "jobs/session.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

#include "jobs/session_impl.h"

namespace ombrix::jobs {

JobSession::Impl::Impl(Config session_config, Hooks session_hooks)
    : config(std::move(session_config)), hooks(std::move(session_hooks)) {
    if (config.kept_folder) kept.emplace(*config.kept_folder);
}

void JobSession::Impl::launch(Body body) {
    join();
    thread = std::thread([this, body] {
        try {
            (this->*body)();
        } catch (const std::exception& error) {
            fail(fmt::format("Unexpected error: {}", error.what()));
        }
    });
}

void JobSession::Impl::join() {
    if (thread.joinable()) thread.join();
}

void JobSession::Impl::set_state(State state, std::string message) {
    {
        std::lock_guard lock(mutex);
        status.state = state;
        status.message = std::move(message);
        if (state != State::running) status.device_usage.clear();
    }
    publish_status();
}

void JobSession::Impl::fail(const std::string& message) {
    spdlog::error("The job cannot run: {}", message);
    set_state(State::failed, message);
}

void JobSession::Impl::stopped() {
    spdlog::info("The job was stopped; nothing was sent");
    set_state(State::stopped, "Stopped. Nothing was sent.");
}

void JobSession::Impl::update_required() {
    spdlog::warn("The job was not started: this version of Ombrix must be updated");
    {
        std::lock_guard lock(mutex);
        status = JobStatus{};
    }
    publish_status();
}

bool JobSession::Impl::cancelled() const {
    std::lock_guard lock(mutex);
    return stop_requested || shutting_down;
}

void JobSession::Impl::publish_status() {
    JobStatus copy;
    {
        std::lock_guard lock(mutex);
        copy = status;
    }
    if (hooks.on_status) hooks.on_status(copy);
}

void JobSession::Impl::publish_results() {
    std::optional<JobResults> copy;
    {
        std::lock_guard lock(mutex);
        copy = results;
    }
    if (hooks.on_results) hooks.on_results(copy ? &*copy : nullptr);
}

JobSession::JobSession(Config config, Hooks hooks)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(hooks))) {}

JobSession::~JobSession() { shutdown(); }

std::string JobSession::start(const StartRequest& request) {
    std::lock_guard control(impl_->control);
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->shutting_down) return "The app is shutting down.";
        if (is_active(impl_->status.state)) return "A job is already running.";
        // Its restore point would be replaced, so it is taken up or let go first.
        if (impl_->status.interrupted || impl_->status.resumable) {
            return "Resume or discard the interrupted search first.";
        }
        // One set of unsent results per account is kept, so they are settled first.
        if (impl_->status.unsent_kept || !impl_->payload.empty()) {
            return "Send or discard the unsent results first.";
        }
    }
    impl_->join();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->reset_for(request);
    }
    impl_->publish_results();
    impl_->launch(&Impl::run_job);
    return {};
}

std::string JobSession::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        if (!is_active(impl_->status.state)) return "No job is running.";
        if (impl_->status.state == State::submitting) {
            return "The results are being sent; wait for the answer.";
        }
        impl_->stop_requested = true;
    }
    impl_->wake.notify_all();
    return {};
}

std::string JobSession::retry_submit() {
    std::lock_guard control(impl_->control);
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->shutting_down) return "The app is shutting down.";
        if (impl_->status.state != State::unsent || impl_->payload.empty()) {
            return "There is nothing to send again.";
        }
        // Taken now, not when the thread gets to it, so a second retry is refused meanwhile.
        impl_->status.state = State::submitting;
    }
    impl_->join();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop_requested = false;
    }
    impl_->launch(&Impl::run_submission);
    return {};
}

std::string JobSession::new_job() {
    std::lock_guard control(impl_->control);
    {
        std::lock_guard lock(impl_->mutex);
        if (is_active(impl_->status.state)) return "A job is running; stop it first.";
        if (!impl_->payload.empty()) {
            spdlog::info("The results and their unsent payload were discarded");
            if (impl_->kept && impl_->owner) impl_->kept->forget_unsent(*impl_->owner);
        }
        impl_->status = JobStatus{};
        impl_->results.reset();
        impl_->payload.clear();
    }
    impl_->join();
    impl_->publish_results();
    impl_->publish_status();
    impl_->refresh_kept();
    return {};
}

void JobSession::discard() {
    std::lock_guard control(impl_->control);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop_requested = true;
    }
    impl_->wake.notify_all();
    impl_->join();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->status = JobStatus{};
        impl_->results.reset();
        impl_->payload.clear();
        impl_->stop_requested = false;
        // The account may change next; its kept work is offered again once it is known.
        impl_->owner.reset();
    }
    impl_->publish_results();
    impl_->publish_status();
}

JobStatus JobSession::status() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->status;
}

void JobSession::shutdown() {
    std::lock_guard control(impl_->control);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop_requested = true;
        impl_->shutting_down = true;
    }
    impl_->wake.notify_all();
    impl_->join();
}

}  // namespace ombrix::jobs
