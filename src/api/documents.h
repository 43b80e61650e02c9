#pragma once
// The site's documents as plain records, and their parsers. Parsers are pure functions: they
// either return a record or throw ProtocolError with the text a log reader needs.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::api {

struct User {
    std::string token_status;
    std::optional<std::string> tier;
    std::optional<std::string> name;
    std::optional<std::string> email;
    bool update_required = false;
    std::optional<std::string> minimum_version;
    std::optional<std::string> update_message;
    std::string update_url;
    // The account's own number, when the site names it: what the program files the account's
    // kept work under, since a name or an e-mail may change.
    std::optional<std::int64_t> id;

    bool active() const;
    bool operator==(const User&) const = default;
};

struct Game {
    std::int64_t id = 0;
    std::string name;
    std::string location;
    std::uint32_t odds = 0;
    std::string logo;

    bool operator==(const Game&) const = default;
};

struct GameList {
    std::vector<Game> games;
    std::vector<std::string> skipped;  // one line per entry left out, in the answer's order
};

struct Drawing {
    std::string draw_date;  // "YYYY-MM-DD"
    std::uint32_t position = 0;

    bool operator==(const Drawing&) const = default;
};

struct Rejected {
    std::uint64_t index = 0;
    std::optional<std::uint32_t> seed;
    std::optional<std::uint32_t> offset;
    std::string reason;

    // The site's word for a result it holds from an earlier send; a send whose answer was lost,
    // sent again, gets it for every result.
    bool already_stored() const { return reason.starts_with("already stored"); }
};

struct CompletedAnswer {
    std::int64_t ingest_id = 0;
    std::string stored_in;
    std::uint64_t received = 0;
    std::uint64_t saved = 0;
    std::vector<Rejected> rejected;
};

// The error document a refusing answer may carry; every field is empty unless it was a string.
struct ApiError {
    std::string code;
    std::string message;
    std::string field;
    std::string minimum_version;
    std::string update_message;
    std::string update_url;
};

class ProtocolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

User parse_user(std::string_view body);
GameList parse_games(std::string_view body);
std::vector<Drawing> parse_drawings(std::string_view body);
CompletedAnswer parse_completed(std::string_view body);
// Never throws: nothing when the body is not an object with an object member "error".
std::optional<ApiError> parse_error(std::string_view body);

// A real calendar date "YYYY-MM-DD"; for dates that pass, string order is date order.
bool valid_date(std::string_view text);

}  // namespace ombrix::api
