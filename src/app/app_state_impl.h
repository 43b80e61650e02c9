#pragma once
// The application state's inside, shared by the files that hold its flows. Lock order: the
// publication order lock, then the state lock; neither is held during a site exchange, a
// link opening or a call into the job session, and the state lock never while publishing.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "app/app_state.h"
#include "protocol/rules.h"
#include "app/task_worker.h"
#include "app/views.h"
#include "auth/token.h"
#include "jobs/session.h"

namespace ombrix::app {

// The last text of each kind the page shows, in greeting order.
struct KeptMessages {
    std::string update;
    std::string auth;
    std::string user;
    std::string rules;
    std::string games;
    std::string drawings;
    std::string job;
    std::string results;
};

struct AppState::Impl {
    Impl(api::ApiClient& site, auth::Token initial_token, Config settings, Publish publisher);

    using Kind = std::string KeptMessages::*;

    // Store and publish: keeps the text as the message of its kind, then publishes it after
    // the state lock is released. `also` runs under the state lock, to store what the text shows.
    void store_and_publish(Kind kind, std::string text, const std::function<void()>& also = {});
    // A try of a pending account check past the first shows on the page, with the next one's time.
    void on_attempt(const api::Attempt& attempt);
    // Answers the page's refusal when the worker's queue is full, else the empty text. Tasks
    // of one `tag` (a ping, an account check) join one another while queued or under way.
    std::string post(TaskWorker::Task task, std::string tag = {});
    jobs::JobSession::Hooks job_hooks();

    // The flows; all but check_user_now and fetch_drawings_now run on the worker.
    void check_user();
    api::Response<api::User> check_user_now();
    void publish_user(const api::Response<api::User>& response);
    void set_update(const UpdateView& view);
    void update_refused(const std::string& message, UpdateView view);
    void clear_games_and_drawings();
    void fetch_games();
    api::Response<std::vector<api::Drawing>> fetch_drawings_now(std::int64_t game_id);
    void fetch_drawings(std::int64_t game_id);
    void set_token(const std::string& value);
    void delete_token();
    void ping();

    // Whether the token is the one of that generation: an answer the job's thread brings back
    // after the token was deleted or replaced must not show, nor make the state ready again.
    bool token_still(std::uint64_t generation) const {
        std::lock_guard lock(state_mutex);
        return token_generation == generation;
    }

    std::string on_command(std::string_view type, std::string_view text);
    // Why no job may start or go on now; empty when one may.
    std::string job_refusal() const;
    std::string open(const std::string& url, const char* failure);

    api::ApiClient& client;
    Config config;
    const Publish publish;
    // Written only by the worker's token flows; read by start before the worker exists.
    auth::Token token;

    // Keeps the pages' order of publications the order in which the texts were kept, when two
    // threads publish the same kind at once.
    std::mutex publish_order;
    mutable std::mutex state_mutex;  // guards everything from here to the worker
    std::string masked_token;
    std::uint64_t token_generation = 0;  // counts the token's replacements and deletions
    KeptMessages kept;
    std::vector<api::Game> games;
    bool ready = false;
    UserView user_view;
    UpdateView update_view;
    // The range of the shown results' game, for the values their chart asks for; 0 without.
    std::uint32_t results_range = 0;

    TaskWorker worker;
    // Last, so it is destroyed first: its thread calls the hooks, which use everything above.
    std::unique_ptr<jobs::JobSession> session;
};

inline constexpr auto kCheckTag = "check";
inline constexpr auto kPingTag = "ping";

// The download page to offer for a link the site named.
std::string download_page(const std::string& link);

// The update view a refusal for an update demands, with the site's fields.
template <class T>
UpdateView update_demanded(const api::Response<T>& response) {
    return {.required = true,
            .minimum_version = response.minimum_version,
            .message = response.update_message,
            .url = download_page(response.update_url)};
}
UpdateView update_view_of(const api::User& user);
// The system clock cut to whole seconds, UTC, "{:%FT%TZ}".
std::string now_text();

}  // namespace ombrix::app
