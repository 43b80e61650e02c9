/*
 * Turns the bodies of the site's answers into plain records, checking fields on the way. The
 * readers of single objects and entries throw std::invalid_argument with the bare check, and the
 * public parsers catch it and add which document, and in a list which entry, was at fault.
 * Documents made of one object share a wrapper for this. The two list parsers loop for themselves
 * because they treat a bad entry differently: a game is left out and noted, while a drawing fails
 * the whole answer.
 */
#include "api/documents.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "api/json_fields.h"

namespace ombrix::api {

using detail::as_int64;
using detail::as_uint64;
using detail::optional_string;
using detail::parse_document;
using detail::required_string;
using detail::u32_field;
using nlohmann::json;

// An absent tier compares unequal to each of the three names, so an "active" token without a tier,
// or with an unlisted one, still gives false.
bool User::active() const {
    return token_status == "active" &&
           (tier == "premium_plus" || tier == "premium" || tier == "free");
}

namespace {

User read_user(const json& object) {
    User user;
    // Not every site names it; one that is no positive whole number counts as not named.
    if (const auto id = as_int64(object, "id"); id && *id > 0) user.id = *id;
    user.token_status = required_string(object, "token_status");
    user.tier = optional_string(object, "tier");
    user.name = optional_string(object, "name");
    user.email = optional_string(object, "email");
    const auto flag = object.find("update_required");
    // Unlike the optional texts, the flag has no default: a missing member, null, 0 or "false"
    // fails the document, so silence never reads as "no update required".
    if (flag == object.end() || !flag->is_boolean()) {
        throw std::invalid_argument("update_required must be true or false");
    }
    user.update_required = flag->get<bool>();
    user.minimum_version = optional_string(object, "minimum_version");
    user.update_message = optional_string(object, "update_message");
    user.update_url = required_string(object, "update_url");
    return user;
}

Game read_game(const json& entry) {
    if (!entry.is_object()) throw std::invalid_argument("not an object");
    Game game;
    const auto id = as_int64(entry, "id");
    // The null test comes first because *id may only be read when a number was found; 0 and
    // negatives are refused with the same text.
    if (!id || *id <= 0) throw std::invalid_argument("id must be a positive whole number");
    game.id = *id;
    game.name = required_string(entry, "name");
    if (game.name.empty()) throw std::invalid_argument("name is empty");
    // A missing location becomes empty text, so the record does not tell it from one sent empty;
    // the logo is treated alike.
    game.location = optional_string(entry, "location").value_or("");
    game.odds = u32_field(entry, "odds", 1);
    game.logo = optional_string(entry, "logo").value_or("");
    return game;
}

// `previous` is the entry accepted just before this one, or null for the first, which has nothing
// to follow.
Drawing read_drawing(const json& entry, const Drawing* previous) {
    if (!entry.is_object()) throw std::invalid_argument("not an object");
    Drawing drawing;
    drawing.draw_date = required_string(entry, "draw_date");
    if (!valid_date(drawing.draw_date)) {
        throw std::invalid_argument(
            fmt::format("draw_date \"{}\" is not a date", drawing.draw_date));
    }
    // Comparing the strings is enough because both dates have passed valid_date. The order is
    // strict: 2024-03-09 after 2024-03-09 throws, as does 2024-03-08.
    if (previous != nullptr && !(drawing.draw_date > previous->draw_date)) {
        throw std::invalid_argument(
            fmt::format("draw_date {} does not follow {}", drawing.draw_date, previous->draw_date));
    }
    drawing.position = u32_field(entry, "position", 0);
    return drawing;
}

std::optional<std::uint32_t> as_uint32(const json& object, std::string_view key) {
    const auto value = as_uint64(object, key);
    // The range is checked before the cast, which would otherwise wrap: 4294967296 would become 0
    // and pass for a real value.
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Lenient but for the entry's type: a missing or unreadable index becomes 0, the same as a real
// index 0, while seed and offset stay absent so that a caller can tell.
Rejected read_rejected(const json& entry) {
    if (!entry.is_object()) throw std::invalid_argument("a rejected entry is not an object");
    Rejected rejected;
    rejected.index = as_uint64(entry, "index").value_or(0);
    rejected.seed = as_uint32(entry, "seed");
    rejected.offset = as_uint32(entry, "offset");
    rejected.reason = optional_string(entry, "reason").value_or("");
    return rejected;
}

std::uint64_t required_count(const json& object, std::string_view key) {
    const auto value = as_uint64(object, key);
    if (!value) throw std::invalid_argument(fmt::format("{} must be a whole number", key));
    return *value;
}

CompletedAnswer read_completed(const json& object) {
    CompletedAnswer answer;
    const auto ingest_id = as_int64(object, "ingest_id");
    // Only presence and type are checked here; unlike a game's id, 0 and negative numbers are
    // accepted.
    if (!ingest_id) throw std::invalid_argument("ingest_id must be a whole number");
    answer.ingest_id = *ingest_id;
    answer.stored_in = required_string(object, "stored_in");
    answer.received = required_count(object, "received");
    answer.saved = required_count(object, "saved");
    const auto rejected = object.find("rejected");
    if (rejected == object.end() || !rejected->is_array()) {
        throw std::invalid_argument("rejected must be an array");
    }
    // One entry that is not an object throws out of the loop and so fails the whole answer, not
    // just that entry.
    for (const auto& entry : *rejected) answer.rejected.push_back(read_rejected(entry));
    return answer;
}

// The documents that are one object: every failed check is named with the document.
template <class Read>
auto parse_object(std::string_view body, std::string_view what, Read read) {
    const auto document = parse_document(body, what);
    if (!document.is_object()) throw ProtocolError(fmt::format("{} is not a JSON object", what));
    try {
        return read(document);
    } catch (const std::invalid_argument& error) {
        // Puts the document before the check's text, as in "the /user answer: update_required must
        // be true or false".
        throw ProtocolError(fmt::format("{}: {}", what, error.what()));
    }
}

}  // namespace

User parse_user(std::string_view body) { return parse_object(body, "the /user answer", read_user); }

GameList parse_games(std::string_view body) {
    const auto document = parse_document(body, "the /games answer");
    if (!document.is_array()) throw ProtocolError("the /games answer is not a JSON array");
    GameList list;
    for (std::size_t i = 0; i < document.size(); ++i) {
        try {
            // read_game throws before push_back runs, so a bad entry leaves no half-filled game in
            // the list.
            list.games.push_back(read_game(document[i]));
        } catch (const std::invalid_argument& error) {
            // The index counts from 0 in the answer, not in the kept games: if the third entry has
            // an empty name, the line is "game 2: name is empty".
            list.skipped.push_back(fmt::format("game {}: {}", i, error.what()));
        }
    }
    return list;
}

std::vector<Drawing> parse_drawings(std::string_view body) {
    const auto document = parse_document(body, "the drawings answer");
    if (!document.is_array()) throw ProtocolError("the drawings answer is not a JSON array");
    std::vector<Drawing> drawings;
    for (std::size_t i = 0; i < document.size(); ++i) {
        try {
            // The pointer into the vector is used only while read_drawing runs, before push_back
            // may move the elements. As any failure ends the parse, back() is the entry directly
            // before this one.
            drawings.push_back(
                read_drawing(document[i], drawings.empty() ? nullptr : &drawings.back()));
        } catch (const std::invalid_argument& error) {
            throw ProtocolError(fmt::format("the drawings answer, entry {}: {}", i, error.what()));
        }
    }
    return drawings;
}

CompletedAnswer parse_completed(std::string_view body) {
    return parse_object(body, "the /completed answer", read_completed);
}

std::optional<ApiError> parse_error(std::string_view body) {
    // With exceptions turned off, a body that is not JSON gives a discarded value, which is no
    // object and so returns nothing on the next line.
    const auto document = json::parse(body, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    const auto error = document.find("error");
    if (error == document.end() || !error->is_object()) return std::nullopt;
    const auto text = [&](std::string_view key) {
        const auto found = error->find(key);
        // A member that is missing or of another type gives empty text, so one odd field does not
        // cost the others.
        return found != error->end() && found->is_string() ? found->get<std::string>() : "";
    };
    // The values are matched by position to ApiError's members; all are strings, so a swapped pair
    // would still compile.
    return ApiError{text("code"),           text("message"),
                    text("field"),          text("minimum_version"),
                    text("update_message"), text("update_url")};
}

bool valid_date(std::string_view text) {
    // The length is tested first, so the fixed positions read here and below lie within the text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    int digits[10] = {};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 4 || i == 7) continue;
        if (text[i] < '0' || text[i] > '9') return false;
        // Digits are stored at their place in the text, so slots 4 and 7 stay 0 and are not read
        // below.
        digits[i] = text[i] - '0';
    }
    const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const int month = digits[5] * 10 + digits[6];
    const int day = digits[8] * 10 + digits[9];
    if (month < 1 || month > 12) return false;
    static constexpr int kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // By the Gregorian rule 2024 and 2000 are leap years, 1900 is not.
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    // The month was checked above, so the index stays within 0 to 11. For 2023-02-29 the length is
    // 28 and the day is refused; for 2024-02-29 it is 29 and passes.
    const int length = month == 2 && leap ? 29 : kMonthLength[month - 1];
    return day >= 1 && day <= length;
}

}  // namespace ombrix::api
