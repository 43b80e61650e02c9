// Fetching the games and a game's drawings.

#include <spdlog/spdlog.h>

#include "app/account_messages.h"
#include "app/app_state_impl.h"

namespace ombrix::app {
namespace {

// The two outcomes that cast doubt on the token itself, after which the fetches below have the
// account checked again.
bool token_refused(api::Outcome outcome) {
    return outcome == api::Outcome::unauthorized || outcome == api::Outcome::forbidden;
}

}  // namespace

void AppState::Impl::fetch_games() {
    std::vector<api::Game> shown;
    {
        // The list is copied so that state_mutex is not held while the message is built and
        // published.
        std::lock_guard lock(state_mutex);
        shown = games;
    }
    // The games known so far go out before the request, with the last argument true. The messages
    // sent after the answer pass false.
    store_and_publish(&KeptMessages::games, games_message(shown, "", true));
    auto response = client.get_games();
    if (response.outcome == api::Outcome::update_required) {
        update_refused(response.message, update_demanded(response));
        return;
    }
    if (response.outcome != api::Outcome::ok) {
        spdlog::warn("{}", response.message);
        {
            // Read again, because the lock was free during the request and the list may have
            // changed.
            std::lock_guard lock(state_mutex);
            shown = games;
        }
        const auto error = api::user_facing(response.outcome, response.status, response.code);
        store_and_publish(&KeptMessages::games, games_message(shown, error, false));
        // A refusal with no token set starts no account check.
        if (token_refused(response.outcome) && !token.value.empty()) check_user_now();
        return;
    }
    for (const auto& line : response.value.skipped) spdlog::warn("/games: {} (left out)", line);
    spdlog::info("{} games offered", response.value.games.size());
    // The text has to be built first: the function passed below moves the games out of the
    // response.
    auto text = games_message(response.value.games, "", false);
    store_and_publish(&KeptMessages::games, std::move(text),
                      [&] { games = std::move(response.value.games); });
}

api::Response<std::vector<api::Drawing>> AppState::Impl::fetch_drawings_now(std::int64_t game_id) {
    std::uint64_t asked_with = 0;
    {
        // Remembers which token the request is made with. set_token and delete_token both raise
        // this number.
        std::lock_guard lock(state_mutex);
        asked_with = token_generation;
    }
    store_and_publish(&KeptMessages::drawings, drawings_message(game_id, {}, "", true));
    auto response = client.get_drawings(game_id);
    // If the token changed during the request, the answer belongs to the former one: nothing is
    // logged or published, and only the caller gets it. A request begun at generation 3 is dropped
    // this way once set_token has made it 4.
    if (!token_still(asked_with)) return response;
    if (response.outcome == api::Outcome::update_required) {
        update_refused(response.message, update_demanded(response));
    } else if (response.outcome != api::Outcome::ok) {
        spdlog::warn("{}", response.message);
        const auto error = response.outcome == api::Outcome::not_found
                               ? std::string("This game is no longer offered.")
                               : api::user_facing(response.outcome, response.status, response.code);
        store_and_publish(&KeptMessages::drawings, drawings_message(game_id, {}, error, false));
    } else {
        const auto& drawings = response.value;
        // The empty case stands apart because front() and back() need at least one drawing.
        if (drawings.empty()) {
            spdlog::info("Game {}: no drawings", game_id);
        } else {
            spdlog::info("Game {}: {} drawings from {} to {}", game_id, drawings.size(),
                         drawings.front().draw_date, drawings.back().draw_date);
        }
        store_and_publish(&KeptMessages::drawings, drawings_message(game_id, drawings, "", false));
    }
    return response;
}

void AppState::Impl::fetch_drawings(std::int64_t game_id) {
    // fetch_drawings_now publishes the drawings but leaves the follow-up to its caller, so the
    // account check and the new fetch of the games happen here.
    const auto outcome = fetch_drawings_now(game_id).outcome;
    if (token_refused(outcome) && !token.value.empty()) check_user_now();
    // The page's list still offers a game the site no longer has, so the list is fetched again.
    if (outcome == api::Outcome::not_found) fetch_games();
}

}  // namespace ombrix::app
