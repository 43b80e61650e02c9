// Checking the account, publishing what the site said about it, the update notice and pings.

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <ctime>

#include "app/account_messages.h"
#include "app/app_state_impl.h"
#include "app/links.h"
#include "config/constants.h"
#include "jobs/kept_work.h"

namespace ombrix::app {
using protocol::Tier;
namespace {

// The pointer refers to the text inside `user`, so it may be used only while that record lives and
// is unchanged.
const char* tier_text(const api::User& user) { return user.tier ? user.tier->c_str() : "-"; }

// An active account is not enough: a required update also keeps the program from being ready.
bool working(const api::User& user) { return user.active() && !user.update_required; }

// Leaves out the id and the update fields. A change in those alone is not logged by ping as a
// changed account; the update fields reach the page through set_update.
bool same_account(const api::User& a, const api::User& b) {
    return a.token_status == b.token_status && a.tier == b.tier && a.name == b.name &&
           a.email == b.email;
}

// Without readiness no tier is given, even when the account has one: an active "free" user who
// must update gets the rules of no tier.
Tier rules_tier(bool ready, const std::optional<api::User>& user) {
    if (ready && user && user->tier) return user->tier;
    return std::nullopt;
}

}  // namespace

std::string now_text() {
    // Formatted from UTC, which the literal Z at the end requires, as in 2024-05-01T09:30:00Z.
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return fmt::format("{:%FT%TZ}", fmt::gmtime(now));
}

// The link comes from the site's answer, so one that https_link refuses is replaced by the
// built-in page rather than shown.
std::string download_page(const std::string& link) {
    if (https_link(link)) return link;
    spdlog::warn("The site named no usable download page (\"{}\"); offering {}", link,
                 config::kUpdateUrl);
    return std::string(config::kUpdateUrl);
}

UpdateView update_view_of(const api::User& user) {
    return {.required = user.update_required,
            .minimum_version = user.minimum_version.value_or(""),
            .message = user.update_message.value_or(""),
            .url = download_page(user.update_url)};
}

void AppState::Impl::check_user() {
    if (token.value.empty()) return;
    const auto response = check_user_now();
    if (response.outcome != api::Outcome::ok) return;
    // Kept work is offered on any successful answer, even for an account that cannot work now,
    // while games are fetched only for one that can.
    if (session) session->offer_kept(jobs::owner_of(response.value));
    if (working(response.value)) fetch_games();
}

// Shows a pending view, asks the site, then publishes the answer. The response is returned in
// either case, so the caller can act on it even when it was not published.
api::Response<api::User> AppState::Impl::check_user_now() {
    UserView pending;
    pending.pending = true;
    std::uint64_t asked_with = 0;
    {
        std::lock_guard lock(state_mutex);
        // The last known reachability is carried over, so the pending view does not blank it.
        pending.online = user_view.online;
        asked_with = token_generation;
    }
    store_and_publish(&KeptMessages::user, user_message(pending), [&] { user_view = pending; });
    auto response = client.get_user();
    // The generation was noted before the request; an answer to a token replaced meanwhile must
    // not be shown as the new token's state.
    if (token_still(asked_with)) publish_user(response);
    return response;
}

void AppState::Impl::publish_user(const api::Response<api::User>& response) {
    UserView view;
    view.checked_at = now_text();
    // A refusal or a server error still proves the site was reached; only `unreachable` counts as
    // offline.
    view.online = response.outcome != api::Outcome::unreachable;
    bool now_ready = false;
    if (response.outcome != api::Outcome::ok) {
        view.error = api::user_facing(response.outcome, response.status, response.code);
        view.token_refused = response.outcome == api::Outcome::unauthorized;
        spdlog::warn("{}", response.message);
        // The site's own words on the update, as when a fetch is refused for one.
        if (response.outcome == api::Outcome::update_required) set_update(update_demanded(response));
    } else {
        const api::User& user = response.value;
        set_update(update_view_of(user));
        view.user = user;
        now_ready = working(user);
        std::string masked;
        {
            std::lock_guard lock(state_mutex);
            // Copied under the lock so that the logging below runs without it.
            masked = masked_token;
        }
        if (!masked.empty()) {
            spdlog::info("Token {}: token {}, tier {}", masked, user.token_status, tier_text(user));
        }
        if (!user.active()) {
            spdlog::warn("No job can start until the token and the account are both active");
        }
    }
    // `ready` and `user_view` change in one step, so a failed check, which leaves now_ready false,
    // also withdraws the readiness of an earlier one.
    store_and_publish(&KeptMessages::user, user_message(view), [&] {
        ready = now_ready;
        user_view = view;
    });
    store_and_publish(&KeptMessages::rules, rules_message(rules_tier(now_ready, view.user)));
    // Games and drawings belong to a working account, so they are emptied on the page and not left
    // over from the last good check.
    if (!now_ready) clear_games_and_drawings();
}

void AppState::Impl::clear_games_and_drawings() {
    store_and_publish(&KeptMessages::games, games_message({}, "", false),
                      [this] { games.clear(); });
    store_and_publish(&KeptMessages::drawings, drawings_message(0, {}, "", false));
}

void AppState::Impl::set_update(const UpdateView& view) {
    std::string text = update_message(view);
    // Held until the text is published, so that two callers' notices go out in the order in which
    // they were stored. state_mutex is taken inside it and only for the change itself.
    std::lock_guard order(publish_order);
    bool was_required = false;
    {
        std::lock_guard lock(state_mutex);
        // An unchanged view sends and logs nothing, which lets ping call this on each changed
        // answer.
        if (view == update_view) return;
        // Read before the view is replaced; it limits the "no longer requires" line to a real
        // change from required to not required.
        was_required = update_view.required;
        update_view = view;
        kept.update = text;
    }
    if (view.required) {
        spdlog::warn(
            "This version of Ombrix may not be used any more: the site requires version {} or "
            "later. Download it from {}",
            view.minimum_version.empty() ? "-" : view.minimum_version, view.url);
    } else if (was_required) {
        spdlog::info("The site no longer requires an update");
    }
    publish(text);
}

void AppState::Impl::update_refused(const std::string& message, UpdateView view) {
    spdlog::warn("{}", message);
    set_update(view);
    // Readiness is withdrawn along with the tier, though no new user document has come; the user
    // view is left as it is.
    store_and_publish(&KeptMessages::rules, rules_message(std::nullopt), [this] { ready = false; });
    clear_games_and_drawings();
}

void AppState::Impl::ping() {
    if (token.value.empty()) return;
    {
        std::lock_guard lock(state_mutex);
        // A check under way will publish its own answer, so a ping would only repeat the request.
        // The same test follows the request because a check may start during it.
        if (user_view.pending) return;
    }
    const auto response = client.get_user();
    const bool unreachable = response.outcome == api::Outcome::unreachable;
    UserView view;
    {
        std::lock_guard lock(state_mutex);
        if (user_view.pending) return;  // a check started meanwhile and will answer for us
        view = user_view;
    }
    const bool ok = response.outcome == api::Outcome::ok;
    // The site answers again: the error of the check that could not reach it is history.
    if (ok && !view.error.empty()) {
        if (view.online != true) spdlog::info("The site is {}", "reachable again");
        publish_user(response);
        if (working(response.value)) fetch_games();
        return;
    }
    // With a failed answer, no known user or an identical one, only reachability can change. A 503
    // after an offline spell therefore sets online to true but keeps the user last shown.
    if (!ok || !view.user || response.value == *view.user) {
        if (view.online == !unreachable) return;
        spdlog::info("The site is {}", unreachable ? "not reachable" : "reachable again");
        view.online = !unreachable;
        store_and_publish(&KeptMessages::user, user_message(view), [&] { user_view = view; });
        return;
    }
    const api::User& user = response.value;
    // Crossing between working and not working changes readiness, rules and games too, so it takes
    // the full path. Below this point both records are working and `ready` needs no change.
    if (!working(*view.user) || !working(user)) {
        publish_user(response);
        if (working(user)) fetch_games();
        return;
    }
    if (view.online != true) spdlog::info("The site is {}", "reachable again");
    view.online = true;
    set_update(update_view_of(user));
    // Compared before view.user is overwritten, or the two would always be equal.
    const bool account_changed = !same_account(*view.user, user);
    view.user = user;
    view.checked_at = now_text();
    if (account_changed) spdlog::info("The account changed on the site: tier {}", tier_text(user));
    store_and_publish(&KeptMessages::user, user_message(view), [&] { user_view = view; });
    // The rules depend on the tier, so they are sent again only when the account differs, not when
    // just the update fields or the id did.
    if (account_changed) store_and_publish(&KeptMessages::rules, rules_message(user.tier));
}

}  // namespace ombrix::app
