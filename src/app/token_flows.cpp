// Setting a new access token from the page, and forgetting it.

#include <spdlog/spdlog.h>

#include <exception>

#include "app/account_messages.h"
#include "app/app_state_impl.h"
#include "auth/token_file.h"

namespace ombrix::app {

void AppState::Impl::set_token(const std::string& value) {
    // Stays page unless the write below succeeds. delete_token removes the file only for a token
    // whose source is file.
    auto source = auth::Source::page;
    // Only this shortened form goes into the log and into masked_token.
    const auto masked = auth::masked(value);
    if (config.token_file) {
        const auto path = config.token_file->string();
        try {
            // A failure here is logged and does not stop the change: the new token still takes
            // effect for this run.
            auth::write_token_file(*config.token_file, value);
            spdlog::info("Token {} saved to {}", masked, path);
            source = auth::Source::file;
        } catch (const std::exception& error) {
            spdlog::error("The token could not be saved to {}: {}. It is used for this run only.",
                          path, error.what());
        }
    } else {
        spdlog::warn(
            "The token cannot be saved: the configuration directory is unknown. It is used for "
            "this run only.");
    }
    token = {value, source};
    {
        std::lock_guard lock(state_mutex);
        masked_token = masked;
        // Makes a drawings fetch that began with the former token discard its answer.
        ++token_generation;
    }
    // The client gets the token before check_user is called, so that the check is made with the
    // new one.
    client.set_token(value);
    store_and_publish(&KeptMessages::auth, auth_message(token));
    check_user();
}

void AppState::Impl::delete_token() {
    {
        // Before the discard: a start that gets the job's lock after it must find no account.
        std::lock_guard lock(state_mutex);
        ready = false;
        ++token_generation;
    }
    if (session) session->discard();
    // A token that came from the command line, the environment or the page leaves the file as it
    // is.
    if (token.source == auth::Source::file && config.token_file) {
        try {
            // If the removal fails, the steps below still drop the token from memory and from the
            // client.
            auth::remove_token_file(*config.token_file);
        } catch (const std::exception& error) {
            spdlog::error("The token could not be removed from {}: {}", config.token_file->string(),
                          error.what());
        }
    }
    // Has to come before the token is reset, since the log line is made from its last characters.
    if (!token.value.empty()) {
        spdlog::info("Token {} deleted from this computer", auth::masked(token.value));
    }
    token = {};
    {
        std::lock_guard lock(state_mutex);
        masked_token.clear();
        // Cleared a second time because the lock was free since the first block and the flag may
        // have been set again.
        ready = false;
        games.clear();
    }
    client.set_token("");
    // From here on each kept message is replaced by its empty form, so the page stops showing what
    // belonged to the deleted token. The two views are reset together with their messages.
    store_and_publish(&KeptMessages::auth, auth_message(token));
    store_and_publish(&KeptMessages::user, user_message({}), [this] { user_view = {}; });
    store_and_publish(&KeptMessages::rules, rules_message(std::nullopt));
    store_and_publish(&KeptMessages::games, games_message({}, "", false));
    store_and_publish(&KeptMessages::drawings, drawings_message(0, {}, "", false));
    store_and_publish(&KeptMessages::update, update_message({}), [this] { update_view = {}; });
}

}  // namespace ombrix::app
