/*
 * Parses fault scripts and hands out their answers one request at a time. set validates a whole
 * script and then stores it under its normalised route key; next looks up the request's key, and
 * for drawings the "*" key as well, and lets take consume the answer. The map of scripts is shared
 * between threads, and the public methods guard it with one mutex.
 */
#include "faults.h"

#include <regex>
#include <stdexcept>

#include "site_prefix.h"

namespace ombrix::sim {
namespace {

using nlohmann::json;

// The message in parse_answer spells this limit out as 600000, so the two must change together.
constexpr std::int64_t kMaxDelayMs = 10 * 60 * 1000;

std::string route_key(const json& script) {
    if (!script.contains("route") || !script.at("route").is_string()) {
        throw std::invalid_argument("route must be a string");
    }
    auto route = script.at("route").get<std::string>();
    // Tolerate the full path, as the client writes it.
    const auto space = route.find(' ');
    // With the site prefix after the method, "GET <prefix>/user" becomes "GET /user", the form
    // used as the map key.
    if (space != std::string::npos &&
        route.compare(space + 1, kSitePrefix.size(), kSitePrefix) == 0) {
        route.erase(space + 1, kSitePrefix.size());
    }
    static const std::regex kRoute(
        R"(GET /user|GET /games|GET /games/(\*|\d+)/drawings|POST /completed)");
    // regex_match must cover the whole string, so a trailing slash or a query is refused instead
    // of being stored under a key that is never looked up.
    if (!std::regex_match(route, kRoute)) {
        throw std::invalid_argument("unknown route \"" + route +
                                    "\"; use GET /user, GET /games, GET /games/{id}/drawings "
                                    "(an id or *) or POST /completed");
    }
    return route;
}

// Absent members keep their defaults, so {} passes through yet still uses up a turn: [{},
// {"status": 500}] spares the first request and fails the second.
FaultAnswer parse_answer(const json& item) {
    if (!item.is_object()) throw std::invalid_argument("every answer must be an object");
    FaultAnswer answer;
    if (item.contains("status")) {
        const json& status = item.at("status");
        // The type is tested first because get on a string would throw a JSON error in place of
        // std::invalid_argument.
        if (!status.is_number_integer() || status.get<int>() < 100 || status.get<int>() > 599) {
            throw std::invalid_argument("status must be an HTTP status from 100 to 599");
        }
        answer.status = status.get<int>();
    }
    if (item.contains("body") && item.contains("json")) {
        throw std::invalid_argument("an answer has either body or json, not both");
    }
    if (item.contains("body")) {
        if (!item.at("body").is_string()) throw std::invalid_argument("body must be a string");
        answer.body = item.at("body").get<std::string>();
    }
    // A JSON null is stored as the text "null", which still counts as a body.
    if (item.contains("json")) answer.body = item.at("json").dump();
    if (item.contains("delay_ms")) {
        const json& delay = item.at("delay_ms");
        if (!delay.is_number_integer() || delay.get<std::int64_t>() < 0 ||
            delay.get<std::int64_t>() > kMaxDelayMs) {
            throw std::invalid_argument("delay_ms must be a whole number from 0 to 600000");
        }
        answer.delay = std::chrono::milliseconds(delay.get<std::int64_t>());
    }
    if (item.contains("drop")) {
        if (!item.at("drop").is_boolean())
            throw std::invalid_argument("drop must be true or false");
        answer.drop = item.at("drop").get<bool>();
    }
    if (item.contains("headers")) {
        const json& headers = item.at("headers");
        if (!headers.is_object()) throw std::invalid_argument("headers must be an object");
        for (const auto& [name, value] : headers.items()) {
            if (!value.is_string()) throw std::invalid_argument("header values must be strings");
            answer.headers[name] = value.get<std::string>();
        }
    }
    return answer;
}

}  // namespace

void FaultBook::set(const json& script) {
    if (!script.is_object()) throw std::invalid_argument("the fault script must be an object");
    const auto key = route_key(script);
    if (!script.contains("answers") || !script.at("answers").is_array()) {
        throw std::invalid_argument("answers must be an array");
    }
    Script parsed;
    // Everything is parsed before the map is touched, so a bad answer anywhere leaves the route's
    // previous script in force. An empty array is accepted and amounts to having no script.
    for (const auto& item : script.at("answers")) parsed.answers.push_back(parse_answer(item));
    if (script.contains("then")) {
        const json& then = script.at("then");
        if (then != "normal" && then != "last") {
            throw std::invalid_argument("then must be \"normal\" or \"last\"");
        }
        parsed.repeat_last = then == "last";
    }
    std::lock_guard lock(mutex_);
    scripts_[key] = std::move(parsed);
}

std::optional<FaultAnswer> FaultBook::next(const std::string& route) {
    std::lock_guard lock(mutex_);
    // A used-up script counts as none, so a drawings request falls back to "*" once its own
    // answers are gone. With A scripted for game 7 and B for "*", two requests for game 7 get A
    // and then B.
    if (auto exact = take(route)) return exact;
    if (route.starts_with("GET /games/") && route.ends_with("/drawings")) {
        return take("GET /games/*/drawings");
    }
    return std::nullopt;
}

// The caller must hold mutex_; locking it again here would deadlock, as std::mutex is not
// recursive.
std::optional<FaultAnswer> FaultBook::take(const std::string& key) {
    const auto found = scripts_.find(key);
    if (found == scripts_.end() || found->second.answers.empty()) return std::nullopt;
    auto& answers = found->second.answers;
    // The final answer is copied and stays queued: 500 and 503 with "last" give 500, 503, 503 and
    // so on.
    if (answers.size() == 1 && found->second.repeat_last) return answers.front();
    FaultAnswer answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

void FaultBook::clear() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
}

}  // namespace ombrix::sim
