#include "app/app_state.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "app/account_messages.h"
#include "app/app_state_impl.h"
#include "app/job_messages.h"
#include "config/private_files.h"

namespace ombrix::app {

AppState::Impl::Impl(api::ApiClient& site, auth::Token initial_token, Config settings,
                     Publish publisher)
    : client(site),
      config(std::move(settings)),
      publish(std::move(publisher)),
      token(std::move(initial_token)),
      masked_token(auth::masked(token.value)),
      kept{.update = update_message({}),
           .auth = auth_message(token),
           .user = user_message({}),
           .rules = rules_message(std::nullopt),
           .games = games_message({}, "", false),
           .drawings = drawings_message(0, {}, "", false),
           .job = job_message({}),
           .results = results_message(nullptr)} {
    // A kill during a save of the token leaves its temporary file, the token inside, for good.
    if (config.token_file) config::remove_stale_temporaries(config.token_file->parent_path());
    if (config.backend == nullptr) return;
    const auto& settings_of_jobs = config.job_settings;
    session = std::make_unique<jobs::JobSession>(
        jobs::JobSession::Config{.backend = config.backend,
                                 .client = client,
                                 .devices = config.devices,
                                 .timing = settings_of_jobs.timing,
                                 .progress_interval = settings_of_jobs.progress_interval,
                                 .recompute_threads = settings_of_jobs.recompute_threads,
                                 .monitor = config.monitor,
                                 .kept_folder = config.kept_folder,
                                 .checkpoint_interval = settings_of_jobs.checkpoint_interval,
                                 .rates_file = config.rates_file},
        job_hooks());
    // Whether this run may keep work at all is known from the start.
    kept.job = job_message(session->status());
}

void AppState::Impl::store_and_publish(Kind kind, std::string text,
                                       const std::function<void()>& also) {
    // Held across both keeping and publishing. Otherwise thread A could keep its text, B keep and
    // publish a newer one, and A publish last, leaving the page on the older text. The publish
    // function must therefore not call back into this method, or it would deadlock.
    std::lock_guard order(publish_order);
    {
        std::lock_guard lock(state_mutex);
        // Runs in the same locked section as the text, so no reader sees one without the other. It
        // must not take the state lock again.
        if (also) also();
        kept.*kind = text;
    }
    publish(text);
}

void AppState::Impl::on_attempt(const api::Attempt& attempt) {
    if (attempt.request != "GET /user") return;
    std::lock_guard order(publish_order);
    std::string text;
    {
        std::lock_guard lock(state_mutex);
        if (!user_view.pending) return;
        if (attempt.number == 1 && !attempt.next_at && !user_view.attempt) return;
        user_view.attempt = attempt;
        text = user_message(user_view);
        kept.user = text;
    }
    publish(text);
}

jobs::JobSession::Hooks AppState::Impl::job_hooks() {
    return {
        .check_user = [this] { return check_user_now(); },
        .find_game = [this](std::int64_t game_id) -> std::optional<api::Game> {
            std::lock_guard lock(state_mutex);
            const auto found = std::find_if(games.begin(), games.end(),
                                            [game_id](const auto& g) { return g.id == game_id; });
            if (found == games.end()) return std::nullopt;
            return *found;
        },
        .fetch_drawings = [this](std::int64_t game_id) { return fetch_drawings_now(game_id); },
        .on_status =
            [this](const jobs::JobStatus& status) {
                store_and_publish(&KeptMessages::job, job_message(status));
            },
        .on_results =
            [this](const jobs::JobResults* results) {
                store_and_publish(&KeptMessages::results, results_message(results), [&] {
                    results_range = results ? results->spec.range : 0;
                });
            },
        .update_required =
            [this](const api::Response<api::CompletedAnswer>& answer) {
                update_refused(answer.message, update_demanded(answer));
            },
    };
}

AppState::AppState(api::ApiClient& client, auth::Token token, Config config, Publish publish)
    : impl_(std::make_unique<Impl>(client, std::move(token), std::move(config),
                                   std::move(publish))) {}

AppState::~AppState() { shutdown(); }

void AppState::start() {
    impl_->client.set_token(impl_->token.value);
    impl_->client.watch_attempts(
        [impl = impl_.get()](const api::Attempt& attempt) { impl->on_attempt(attempt); });
    impl_->worker.start();
    if (impl_->token.value.empty()) {
        spdlog::info("No access token yet: the page asks for one");
        return;
    }
    spdlog::info("Access token {} ({})", auth::masked(impl_->token.value),
                 auth::to_string(impl_->token.source));
    impl_->post([impl = impl_.get()] { impl->check_user(); }, kCheckTag);
}

void AppState::shutdown() {
    if (!impl_->worker.request_stop()) return;
    // Ends a site exchange or a repeat wait under way, on the worker or the job's thread.
    impl_->client.cancel();
    if (impl_->session) impl_->session->shutdown();
    impl_->worker.join();
    // Nothing asks the site any more; the client may outlive this state.
    impl_->client.watch_attempts({});
}

std::vector<std::string> AppState::greeting() const {
    // One lock covers all eight copies, so they belong to the same moment. A text that is kept but
    // not yet published is already included.
    std::lock_guard lock(impl_->state_mutex);
    const auto& kept = impl_->kept;
    return {kept.update, kept.auth,     kept.user, kept.rules,
            kept.games,  kept.drawings, kept.job,  kept.results};
}

std::string AppState::on_command(std::string_view type, std::string_view text) {
    return impl_->on_command(type, text);
}

}  // namespace ombrix::app
