/*
 * Decides whether a submitted body may be stored, and gives the first refusal it meets. The body
 * must be an object, then its members are checked one after another, and only then is the chosen
 * method and scope weighed against the account's membership. That order matters: the membership
 * step reads members with `at` and relies on the earlier step having proved that they exist.
 * Nothing is kept between calls.
 */
#include "payload_check.h"

#include <algorithm>
#include <array>
#include <regex>

#include "catalog.h"

namespace ombrix::sim {
namespace {

using nlohmann::json;

constexpr std::array<const char*, 7> kAlgorithms = {
    "lowest_delta_total",     "sliding_window_mae", "window_correlation", "trend_direction",
    "multi_window_consensus", "delta_pattern",      "holt_winters"};

// The refusal messages spell these limits out as text, so a changed limit needs its message
// changed too.
constexpr std::size_t kMaxResults = 1000;
constexpr std::size_t kMaxDevices = 32;

Refusal invalid(const std::string& field, const std::string& message) {
    return {400, "INVALID_PAYLOAD", field, message};
}

bool is_date(const json& value) {
    // Built once, on the first call. `regex_match` must cover the whole string, so a date followed
    // by a time is refused.
    static const std::regex kDate(R"(\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]))");
    return value.is_string() && std::regex_match(value.get<std::string>(), kDate);
}

std::optional<Refusal> check_members(const json& body) {
    // `value` returns a null json when the member is missing, so absence fails the same type test
    // as a wrong type. The reference keeps the returned temporary alive.
    const json& algorithm = body.value("algorithm", json());
    if (!algorithm.is_string() || std::find(kAlgorithms.begin(), kAlgorithms.end(),
                                            algorithm.get<std::string>()) == kAlgorithms.end()) {
        return invalid("algorithm", "algorithm must name one of the seven methods.");
    }
    const json& game_id = body.value("game_id", json());
    if (!game_id.is_number_integer()) return invalid("game_id", "game_id must be a whole number.");
    if (find_game(game_id.get<std::int64_t>()) == nullptr) {
        return Refusal{404, "GAME_NOT_FOUND", "game_id", "No game has this id."};
    }
    for (const char* key : {"start_date", "end_date"}) {
        if (!is_date(body.value(key, json()))) {
            return invalid(key, std::string(key) + " must be a date written YYYY-MM-DD.");
        }
    }
    // Comparing text is enough: both dates have passed `is_date`, so they are zero-padded with the
    // year first. "2024-02-01" sorts before "2024-10-01", and equal dates pass.
    if (body.at("start_date").get<std::string>() > body.at("end_date").get<std::string>()) {
        return invalid("start_date", "start_date must not follow end_date.");
    }
    const json& scope = body.value("scope", json());
    if (scope != "public" && scope != "private") {
        return invalid("scope", "scope must be \"public\" or \"private\".");
    }
    const json& processing = body.value("processing_ms", json());
    // The parser marks only integers without a minus sign as unsigned, so -1 and 1.5 are both
    // refused here.
    if (!processing.is_number_unsigned()) {
        return invalid("processing_ms", "processing_ms must be a non-negative whole number.");
    }
    const json& devices = body.value("devices", json());
    if (!devices.is_array() || devices.empty() || devices.size() > kMaxDevices) {
        return invalid("devices", "devices must list 1 to 32 devices.");
    }
    const json& results = body.value("results", json());
    if (!results.is_array() || results.empty() || results.size() > kMaxResults) {
        return invalid("results", "results must hold 1 to 1000 results.");
    }
    return std::nullopt;
}

// What a membership may store mirrors what it may run.
std::optional<Refusal> check_membership(const json& body, const Account& account) {
    if (!has_membership(account)) {
        return Refusal{403, "ACCOUNT_INACTIVE", "", "The token or the account is not active."};
    }
    const bool lowest_delta = body.at("algorithm") == "lowest_delta_total";
    const bool is_public = body.at("scope") == "public";
    // Premium Plus may store lowest_delta_total in either scope and the other methods only
    // privately. The remaining tiers may store only lowest_delta_total, and only publicly.
    if (account.tier == "premium_plus") {
        if (!lowest_delta && is_public) {
            return invalid("scope", "Results of this method are kept privately.");
        }
        return std::nullopt;
    }
    if (!lowest_delta || !is_public) {
        return Refusal{403, "PLAN_REQUIRED", "", "This needs Premium Plus."};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Refusal> check_payload(const json& body, const Account& account) {
    if (!body.is_object()) return invalid("", "The body is not a JSON object.");
    if (auto refusal = check_members(body)) return refusal;
    return check_membership(body, account);
}

}  // namespace ombrix::sim
