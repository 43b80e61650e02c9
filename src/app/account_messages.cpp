#include "app/account_messages.h"

#include <chrono>

#include "compute/method.h"
#include "protocol/json_text.h"

namespace ombrix::app {
using protocol::Scope;
using protocol::allowed_scopes;
using protocol::refuse_reason;
using protocol::Tier;
using protocol::compact;
using protocol::text_or_null;
using protocol::optional_text;
namespace {

using nlohmann::json;

// An empty scope list is the single test for refusal: it makes "allowed" false and fills "reason".
// The reason is asked for the public scope only, so a method open in just one scope still has a
// null reason.
json method_rules(const Tier& tier, compute::Method method) {
    const auto& info = compute::method_info(method);
    const auto scopes = allowed_scopes(tier, method);
    json scope_texts = json::array();
    for (const Scope scope : scopes) scope_texts.push_back(to_string(scope));
    return {
        {"id", info.id},
        {"name", info.name},
        {"description", info.description},
        {"min_drawings", info.min_drawings},
        {"allowed", !scopes.empty()},
        {"scopes", std::move(scope_texts)},
        {"reason", scopes.empty() ? text_or_null(refuse_reason(tier, Scope::public_, method))
                                  : json(nullptr)},
    };
}

json game_object(const api::Game& game) {
    return {{"id", game.id},
            {"name", game.name},
            {"location", game.location},
            {"odds", game.odds},
            {"logo", game.logo}};
}

}  // namespace

std::string auth_message(const auth::Token& token) {
    // The value itself is read only for the presence test and for masking; the message carries the
    // masked form.
    return compact({{"type", "auth"},
                    {"present", !token.value.empty()},
                    {"source", auth::to_string(token.source)},
                    {"masked", auth::masked(token.value)}});
}

std::string update_message(const UpdateView& view) {
    return compact({{"type", "update"},
                    {"required", view.required},
                    {"minimum_version", text_or_null(view.minimum_version)},
                    {"message", text_or_null(view.message)},
                    {"url", text_or_null(view.url)}});
}

json attempt_json(const std::optional<api::Attempt>& attempt) {
    if (!attempt) return nullptr;
    json next = nullptr;
    if (attempt->next_at) {
        next = std::chrono::duration_cast<std::chrono::milliseconds>(
                   attempt->next_at->time_since_epoch())
                   .count();
    }
    return {{"number", attempt->number}, {"of", attempt->of}, {"next_at", next}};
}

std::string user_message(const UserView& view) {
    const api::User* user = view.user ? &*view.user : nullptr;
    return compact({
        {"type", "user"},
        {"pending", view.pending},
        {"token_status", user ? json(user->token_status) : json(nullptr)},
        {"tier", user ? optional_text(user->tier) : json(nullptr)},
        {"name", user ? optional_text(user->name) : json(nullptr)},
        {"email", user ? optional_text(user->email) : json(nullptr)},
        {"checked_at", text_or_null(view.checked_at)},
        {"error", text_or_null(view.error)},
        {"online", view.online ? json(*view.online) : json(nullptr)},
        {"token_refused", view.token_refused},
        {"attempt", attempt_json(view.attempt)},
    });
}

std::string rules_message(const Tier& tier) {
    json methods = json::array();
    // Refused methods get an entry too, carrying their reason.
    for (const auto method : compute::kMethods) methods.push_back(method_rules(tier, method));
    return compact({{"type", "rules"},
                    {"tier", optional_text(tier)},
                    {"premium_plus", tier == "premium_plus"},
                    {"methods", std::move(methods)}});
}

// An error does not empty the list: games, error and pending are written independently.
std::string games_message(const std::vector<api::Game>& games, std::string_view error,
                          bool pending) {
    json list = json::array();
    for (const auto& game : games) list.push_back(game_object(game));
    return compact({{"type", "games"},
                    {"pending", pending},
                    {"games", std::move(list)},
                    {"error", text_or_null(error)}});
}

std::string drawings_message(std::int64_t game_id, const std::vector<api::Drawing>& drawings,
                             std::string_view error, bool pending) {
    json list = json::array();
    for (const auto& drawing : drawings) {
        // Both inner pairs start with a string, so the JSON library reads the braces as an object,
        // not as an array of arrays.
        list.push_back({{"draw_date", drawing.draw_date}, {"position", drawing.position}});
    }
    return compact({{"type", "drawings"},
                    {"pending", pending},
                    {"game_id", game_id},
                    {"drawings", std::move(list)},
                    {"error", text_or_null(error)}});
}

}  // namespace ombrix::app
