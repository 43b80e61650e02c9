#pragma once
// The page messages about the token, the account, the update notice, the rules, the games and
// the drawings. Pure functions returning complete compact JSON texts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/documents.h"
#include "protocol/rules.h"
#include "app/views.h"
#include "auth/token.h"

namespace ombrix::app {

// A try of an exchange with the site as the page reads it: {"number","of","next_at"}, the last
// in milliseconds since 1970 or null; null without one.
nlohmann::json attempt_json(const std::optional<api::Attempt>& attempt);

std::string auth_message(const auth::Token& token);
std::string update_message(const UpdateView& view);
std::string user_message(const UserView& view);
std::string rules_message(const protocol::Tier& tier);
std::string games_message(const std::vector<api::Game>& games, std::string_view error,
                          bool pending);
// `game_id` is 0 when no game is chosen.
std::string drawings_message(std::int64_t game_id, const std::vector<api::Drawing>& drawings,
                             std::string_view error, bool pending);

}  // namespace ombrix::app
