/*
 * Pins down which page messages parse_command() accepts and the exact sentence it throws for the
 * others. Refusals pass through refusal(), which reduces a parse to one string to compare, either
 * the exception's text or "(accepted)". Start messages mostly come from start_with(), which
 * changes one member of a valid message, so that a refusal can be traced to that member. Accepted
 * commands are read back from the variant that the parser returns.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>

#include "api/client.h"

namespace ombrix::app {
using protocol::Scope;
namespace {

const std::string kToken = "om_" + std::string(64, 'a');

// Catches just std::invalid_argument: another exception, such as one from the JSON library,
// escapes and fails the test. The parentheses keep "(accepted)" from being mistaken for a refusal
// sentence.
std::string refusal(std::string_view type, std::string_view text) {
    try {
        parse_command(type, text);
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "(accepted)";
}

// A valid start message with one member replaced (or removed when `value` is empty).
std::string start_with(const std::string& key, const std::string& value) {
    // Values are raw JSON text, so a string brings its own quotes and a case can put in a wrong
    // type. The two dates differ, as do the two seeds, which would expose a mix-up between them.
    std::string members[][2] = {{"scope", "\"public\""},
                                {"game_id", "7"},
                                {"algorithm", "\"holt_winters\""},
                                {"start_date", "\"2024-01-01\""},
                                {"end_date", "\"2024-02-29\""},
                                {"seed_start", "10"},
                                {"seed_end", "20"},
                                {"max_offset", "100000000"},
                                {"winning_only", "true"}};
    std::string text = R"({"type":"start")";
    for (auto& [name, json] : members) {
        // Leaves the member out altogether, which can be refused differently from null. A key that
        // names no member, as in start_with("", ""), changes nothing even though the value is
        // empty. Since "type" is already written, each member can begin with a comma.
        if (name == key && value.empty()) continue;
        text += ",\"" + name + "\":" + (name == key ? value : json);
    }
    return text + "}";
}

TEST(ParseCommand, ReadsEveryFieldOfAStartRequest) {
    const auto command = parse_command("start", start_with("", ""));
    const auto& request = std::get<Start>(command).request;
    EXPECT_EQ(request.scope, Scope::public_);
    EXPECT_EQ(request.game_id, 7);
    EXPECT_EQ(request.method, compute::Method::holt_winters);
    EXPECT_EQ(request.start_date, "2024-01-01");
    EXPECT_EQ(request.end_date, "2024-02-29");
    EXPECT_EQ(request.seed_start, 10u);
    EXPECT_EQ(request.seed_end, 20u);
    EXPECT_EQ(request.max_offset, 100000000u);
    EXPECT_TRUE(request.winning_only);
}

// The largest numbers are the limits of their types: 4294967295 is 2^32 - 1 and
// 9223372036854775807 is 2^63 - 1. The empty value leaves `winning_only` out, so that member is
// optional, and null is accepted as well.
TEST(ParseCommand, AcceptsTheEdgesOfEveryRange) {
    struct Case {
        std::string key, value;
    } cases[] = {
        {"scope", "\"private\""}, {"end_date", "\"2024-01-01\""},  // equal dates
        {"seed_start", "0"},      {"seed_end", "4294967295"},         {"winning_only", "null"},
        {"winning_only", ""},     {"game_id", "9223372036854775807"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal("start", start_with(c.key, c.value)), "(accepted)") << c.key << c.value;
    }
    const auto absent = std::get<Start>(parse_command("start", start_with("winning_only", "")));
    EXPECT_FALSE(absent.request.winning_only);
    // `seed_end` stays 20, so the range holds a single seed and equal ends are allowed.
    const auto same = std::get<Start>(parse_command("start", start_with("seed_start", "20")));
    EXPECT_EQ(same.request.seed_start, same.request.seed_end);
}

// Several cases sit one step past an accepted edge: 9223372036854775808 is 2^63, 4294967296 is
// 2^32, and 100000001 exceeds the offset limit by one. A `seed_end` of 9 is valid alone but lies
// below the message's `seed_start` of 10. 20.0 is refused although its value is whole, because it
// is not written as a JSON integer.
TEST(ParseCommand, RefusesABadStartRequestWithItsSentence) {
    struct Case {
        std::string key, value, refusal;
    } cases[] = {
        {"scope", "", R"("scope" is missing)"},
        {"scope", "null", R"("scope" must be a string)"},
        {"scope", "\"Public\"", R"("scope" must be "public" or "private")"},
        {"game_id", "0", R"("game_id" must be a positive whole number)"},
        {"game_id", "9223372036854775808", R"("game_id" must be a positive whole number)"},
        {"algorithm", "\"Holt-Winters\"", R"("algorithm" is not a method of this build)"},
        {"algorithm", "3", R"("algorithm" must be a string)"},
        {"start_date", "", R"("start_date" is missing)"},
        {"end_date", "20240301", R"("end_date" must be a string)"},
        {"start_date", "\"2024-02-30\"",
         R"("start_date" and "end_date" must be dates (YYYY-MM-DD))"},
        {"end_date", "\"2024-1-05\"", R"("start_date" and "end_date" must be dates (YYYY-MM-DD))"},
        {"end_date", "\"2023-12-31\"", R"("end_date" is before "start_date")"},
        {"seed_start", "4294967296",
         R"("seed_start" must be a whole number from 0 to 4,294,967,295)"},
        {"seed_start", "-1", R"("seed_start" must be a whole number from 0 to 4,294,967,295)"},
        {"seed_end", "20.0", R"("seed_end" must be a whole number from 0 to 4,294,967,295)"},
        {"seed_end", "9", "Seed Start is above Seed End"},
        {"max_offset", "\"5\"", R"("max_offset" must be a whole number from 0 to 4,294,967,295)"},
        {"max_offset", "100000001", "Max Offset is above 100,000,000"},
        {"winning_only", "1", R"("winning_only" must be true or false)"},
        {"winning_only", "\"true\"", R"("winning_only" must be true or false)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal("start", start_with(c.key, c.value)), c.refusal) << c.key << c.value;
    }
}

// The parser stops at the first fault it meets, so reordering its checks changes which sentence is
// returned, though the set of accepted messages stays the same.
TEST(ParseCommand, ChecksTheStartRequestInOrder) {
    // Both the scope and the seeds are wrong: the scope is reported, being checked first.
    const std::string text =
        R"({"type":"start","scope":"x","game_id":1,"algorithm":"mae","start_date":"bad",)"
        R"("end_date":"bad","seed_start":9,"seed_end":1,"max_offset":1})";
    EXPECT_EQ(refusal("start", text), R"("scope" must be "public" or "private")");
}

TEST(ParseCommand, ReadsTheSimpleCommands) {
    EXPECT_TRUE(
        std::holds_alternative<Ping>(parse_command("ping", R"({"type":"ping","extra":1})")));
    // The object plus seven arrays makes eight levels, the deepest message accepted here. The
    // brackets within the string are text and must not be counted as closing anything.
    EXPECT_TRUE(std::holds_alternative<Ping>(
        parse_command("ping", R"({"type":"ping","extra":[[[[[[["]]]]]]]]"]]]]]]]})")));
    EXPECT_TRUE(std::holds_alternative<DeleteToken>(parse_command("delete_token", "{}")));
    EXPECT_TRUE(std::holds_alternative<RefreshUser>(parse_command("refresh_user", "{}")));
    EXPECT_TRUE(std::holds_alternative<RefreshGames>(parse_command("refresh_games", "{}")));
    EXPECT_TRUE(std::holds_alternative<OpenUpdate>(parse_command("open_update", "{}")));
    EXPECT_TRUE(std::holds_alternative<Stop>(parse_command("stop", "{}")));
    EXPECT_TRUE(std::holds_alternative<RetrySubmit>(parse_command("retry_submit", "{}")));
    EXPECT_TRUE(std::holds_alternative<NewJob>(parse_command("new_job", "{}")));
    EXPECT_EQ(std::get<SelectGame>(parse_command("select_game", R"({"game_id":12})")).game_id, 12);
    EXPECT_EQ(
        std::get<SetToken>(parse_command("set_token", R"({"token":")" + kToken + "\"}")).token,
        kToken);
    // Each member is at its upper limit.
    const auto values =
        std::get<Values>(parse_command("values", R"({"seed":4294967295,"offset":100000000,"count":64})"));
    EXPECT_EQ(values.seed, 4294967295u);
    EXPECT_EQ(values.offset, 100000000u);
    EXPECT_EQ(values.count, 64u);
    // The query and the fragment have to survive: the whole link is compared.
    const std::string link = api::base_url() + "/app/games?id=3#top";
    EXPECT_EQ(std::get<OpenLink>(parse_command("open_link", R"({"url":")" + link + "\"}")).url,
              link);
}

// The object plus eight arrays makes nine levels, one more than is accepted above. The 60,000 open
// brackets are not valid JSON at all, yet the answer is about nesting, so the depth is judged
// without needing a complete message. For `token`, null gets the format sentence while an absent
// member is reported as missing, and a trailing space or newline is refused rather than trimmed.
TEST(ParseCommand, RefusesBadCommandsWithTheirSentences) {
    const std::string upper_token = "om_" + std::string(64, 'F');
    struct Case {
        std::string type, text, refusal;
    } cases[] = {
        {"ping", "[1]", "expected a JSON object"},
        {"ping", "{\"type\":", "expected a JSON object"},
        {"ping", R"({"type":"ping","x":[[[[[[[[1]]]]]]]]})", "the message is nested too deeply"},
        {"ping", "{" + std::string(60'000, '['), "the message is nested too deeply"},
        {"Ping", "{}", R"(unknown message type "Ping")"},
        {"set_token", "{}", R"("token" is missing)"},
        {"set_token", R"({"token":")" + kToken + R"( "})",
         R"(an access token is "om_" followed by 64 hex characters)"},
        {"set_token", R"({"token":")" + kToken + R"(\n"})",
         R"(an access token is "om_" followed by 64 hex characters)"},
        {"set_token", R"({"token":null})",
         R"(an access token is "om_" followed by 64 hex characters)"},
        {"select_game", "{}", R"("game_id" is missing)"},
        {"select_game", R"({"game_id":0})", R"("game_id" must be a positive whole number)"},
        {"select_game", R"({"game_id":-3})", R"("game_id" must be a positive whole number)"},
        {"select_game", R"({"game_id":2.0})", R"("game_id" must be a positive whole number)"},
        {"select_game", R"({"game_id":"5"})", R"("game_id" must be a positive whole number)"},
        {"select_game", R"({"game_id":null})", R"("game_id" must be a positive whole number)"},
        {"values", R"({"offset":0,"count":1})", R"("seed" is missing)"},
        {"values", R"({"seed":-1,"offset":0,"count":1})",
         R"("seed" must be a whole number from 0 to 4,294,967,295)"},
        {"values", R"({"seed":1,"offset":1.5,"count":1})",
         R"("offset" must be a whole number from 0 to 4,294,967,295)"},
        {"values", R"({"seed":1,"offset":100000001,"count":1})",
         R"("offset" is above 100,000,000)"},
        {"values", R"({"seed":1,"offset":0,"count":0})",
         R"("count" must be a whole number from 1 to 64)"},
        {"values", R"({"seed":1,"offset":0,"count":65})",
         R"("count" must be a whole number from 1 to 64)"},
        {"open_link", "{}", R"("url" is missing)"},
        {"open_link", R"({"url":"https://example.com/"})",
         R"("url" must be a link to the Varnley site)"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.type, c.text), c.refusal) << c.type << c.text;
    // Upper-case hex digits are accepted, so this case stands outside the table of refusals.
    EXPECT_EQ(refusal("set_token", R"({"token":")" + upper_token + "\"}"), "(accepted)");
}

}  // namespace
}  // namespace ombrix::app
