#include "app/commands.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "api/documents.h"
#include "app/links.h"
#include "auth/token.h"
#include "compute/method.h"
#include "protocol/json_depth.h"

namespace ombrix::app {
using protocol::Scope;
namespace {

using nlohmann::json;

// Shared limit for a job's largest offset and for the offset of requested chart values. The
// refusal texts spell the number out, so they must change with it.
constexpr std::uint32_t kMaxOffset = 100'000'000;

// Being noreturn lets callers go on as if the check had passed, and lets parse_command end without
// a return.
[[noreturn]] void refuse(std::string text) { throw std::invalid_argument(std::move(text)); }

// A member that is present but null fails its own type check, never this one.
const json& member(const json& message, const char* name) {
    // The returned reference points into the message, so it is valid only as long as the message
    // is.
    const auto found = message.find(name);
    if (found == message.end()) refuse(fmt::format("\"{}\" is missing", name));
    return *found;
}

const std::string& string_member(const json& message, const char* name) {
    const json& value = member(message, name);
    // Checked before get_ref, which would throw the JSON library's own type error, and on_command
    // does not catch that.
    if (!value.is_string()) refuse(fmt::format("\"{}\" must be a string", name));
    return value.get_ref<const std::string&>();
}

std::int64_t game_id_member(const json& message) {
    const json& value = member(message, "game_id");
    // The parser stores non-negative integers as unsigned and negative ones as signed, and the
    // library counts unsigned values as integers too, hence the explicit exclusion in the second
    // branch. 9223372036854775808 fits the unsigned type but is refused, as it would not fit the
    // signed result. 5.0 is a floating-point value and is refused as well.
    const bool positive =
        (value.is_number_unsigned() && value.get<std::uint64_t>() > 0 &&
         value.get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()}) ||
        (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() > 0);
    if (!positive) refuse("\"game_id\" must be a positive whole number");
    return value.get<std::int64_t>();
}

std::uint32_t uint32_member(const json& message, const char* name) {
    const json& value = member(message, name);
    // The range is tested at 64 bits before narrowing: 4294967296 is refused here, where the cast
    // alone would turn it into 0. A value of -1 is not stored as unsigned and fails the first
    // test.
    if (!value.is_number_unsigned() ||
        value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        refuse(fmt::format("\"{}\" must be a whole number from 0 to 4,294,967,295", name));
    }
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

Scope scope_member(const json& message) {
    const auto scope = protocol::parse_scope(string_member(message, "scope"));
    if (!scope) refuse("\"scope\" must be \"public\" or \"private\"");
    return *scope;
}

bool winning_only_member(const json& message) {
    const auto found = message.find("winning_only");
    // The one optional member: absent and null both mean false, but another type, such as 0 or
    // "true", is refused.
    if (found == message.end() || found->is_null()) return false;
    if (!found->is_boolean()) refuse("\"winning_only\" must be true or false");
    return found->get<bool>();
}

// Members are read in a fixed order and the first bad one decides the refusal: a message with both
// a missing scope and a bad date reports only the scope.
jobs::StartRequest parse_start(const json& message) {
    jobs::StartRequest request;
    request.scope = scope_member(message);
    request.game_id = game_id_member(message);
    const auto method = compute::parse_method(string_member(message, "algorithm"));
    if (!method) refuse("\"algorithm\" is not a method of this build");
    request.method = *method;
    request.start_date = string_member(message, "start_date");
    request.end_date = string_member(message, "end_date");
    // Must come before the comparison below, which relies on both texts being valid dates. Equal
    // dates pass, giving a range of one day.
    if (!api::valid_date(request.start_date) || !api::valid_date(request.end_date)) {
        refuse("\"start_date\" and \"end_date\" must be dates (YYYY-MM-DD)");
    }
    // Valid dates sort as text in date order.
    if (request.end_date < request.start_date) refuse("\"end_date\" is before \"start_date\"");
    request.seed_start = uint32_member(message, "seed_start");
    request.seed_end = uint32_member(message, "seed_end");
    // Equal seeds are accepted, so a range may hold a single seed.
    if (request.seed_end < request.seed_start) refuse("Seed Start is above Seed End");
    request.max_offset = uint32_member(message, "max_offset");
    if (request.max_offset > kMaxOffset) refuse("Max Offset is above 100,000,000");
    request.winning_only = winning_only_member(message);
    return request;
}

SetToken parse_set_token(const json& message) {
    const json& token = member(message, "token");
    // The refusal describes the expected form without repeating the text that was sent.
    if (!token.is_string() || !auth::valid_format(token.get_ref<const std::string&>())) {
        refuse("an access token is \"om_\" followed by 64 hex characters");
    }
    return SetToken{token.get<std::string>()};
}

Values parse_values(const json& message) {
    Values values;
    values.seed = uint32_member(message, "seed");
    values.offset = uint32_member(message, "offset");
    if (values.offset > kMaxOffset) refuse("\"offset\" is above 100,000,000");
    const json& count = member(message, "count");
    // Zero is refused along with anything above the largest set size. The sentence names 64
    // literally, so it does not follow a change of that constant.
    if (!count.is_number_unsigned() || count.get<std::uint64_t>() == 0 ||
        count.get<std::uint64_t>() > compute::kMaxSetSize) {
        refuse("\"count\" must be a whole number from 1 to 64");
    }
    values.count = static_cast<std::uint32_t>(count.get<std::uint64_t>());
    return values;
}

OpenLink parse_open_link(const json& message) {
    const json& url = member(message, "url");
    // The string test comes first because get_ref needs a string; only links that site_link
    // accepts become a command.
    if (!url.is_string() || !site_link(url.get_ref<const std::string&>())) {
        refuse("\"url\" must be a link to the Varnley site");
    }
    return OpenLink{url.get<std::string>()};
}

}  // namespace

Command parse_command(std::string_view type, std::string_view text) {
    if (protocol::nested_deeper_than(text, protocol::kPageMessageDepth)) {
        refuse(std::string(protocol::kNestedTooDeeply));
    }
    const json message = json::parse(text, nullptr, false);
    if (!message.is_object()) refuse("expected a JSON object");

    if (type == "set_token") return parse_set_token(message);
    if (type == "delete_token") return DeleteToken{};
    if (type == "ping") return Ping{};
    if (type == "refresh_user") return RefreshUser{};
    if (type == "refresh_games") return RefreshGames{};
    if (type == "select_game") return SelectGame{game_id_member(message)};
    if (type == "open_link") return parse_open_link(message);
    if (type == "open_update") return OpenUpdate{};
    if (type == "start") return Start{parse_start(message)};
    if (type == "stop") return Stop{};
    if (type == "retry_submit") return RetrySubmit{};
    if (type == "new_job") return NewJob{};
    if (type == "resume") return Resume{};
    if (type == "discard_search") return DiscardSearch{};
    if (type == "retry_unsent") return RetryUnsent{};
    if (type == "discard_unsent") return DiscardUnsent{};
    if (type == "keep_unsent") return KeepUnsent{};
    if (type == "values") return parse_values(message);
    refuse(fmt::format("unknown message type \"{}\"", type));
}

}  // namespace ombrix::app
