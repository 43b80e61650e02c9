/*
 * Pins the JSON text that the account message builders hand to the page. Simple messages are
 * compared as whole strings, so member names, their alphabetical order and the compact spacing all
 * count. Longer or variable ones are parsed first and checked member by member. Each test builds
 * its input by hand and calls one builder directly, with no state shared between tests.
 */
#include "app/account_messages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ombrix::app {
using protocol::Tier;
namespace {

// The token is 67 characters long: "om_", 60 zeros and "beef". Only the ellipsis and the last four
// characters may reach the page.
TEST(AuthMessage, ShowsOnlyTheMaskedToken) {
    const std::string token = "om_" + std::string(60, '0') + "beef";
    EXPECT_EQ(auth_message({token, auth::Source::file}),
              R"({"masked":"…beef","present":true,"source":"file","type":"auth"})");
    // A default token has no value, and its source is written as the word "none" rather than as
    // null.
    EXPECT_EQ(auth_message({}), R"({"masked":"","present":false,"source":"none","type":"auth"})");
}

TEST(UpdateMessage, WritesEmptyTextsAsNull) {
    EXPECT_EQ(
        update_message({}),
        R"({"message":null,"minimum_version":null,"required":false,"type":"update","url":null})");
    // Only the message is empty here, so it alone turns into null while its neighbours keep their
    // text.
    EXPECT_EQ(update_message({true, "1.2.0", "", "https://example.com/get"}),
              R"({"message":null,"minimum_version":"1.2.0","required":true,"type":"update",)"
              R"("url":"https://example.com/get"})");
}

TEST(UserMessage, DefaultViewIsAllNullButPending) {
    EXPECT_EQ(
        user_message({}),
        R"({"attempt":null,"checked_at":null,"email":null,"error":null,"name":null,"online":null,)"
        R"("pending":false,"tier":null,"token_refused":false,"token_status":null,"type":"user"})");
}

// A pending check's later try, and when the next starts, in milliseconds since 1970.
TEST(UserMessage, WritesTheTryUnderWay) {
    // The attempt is parsed, not compared as text, so the other members of the user message can
    // change without touching this test. The request text "GET /user" is not among the members
    // written.
    UserView view;
    view.pending = true;
    view.attempt =
        api::Attempt{.request = "GET /user", .number = 2, .of = 4, .next_at = std::nullopt};
    auto message = nlohmann::json::parse(user_message(view));
    EXPECT_EQ(message["attempt"], nlohmann::json::parse(R"({"next_at":null,"number":2,"of":4})"));
    // The time needs more than 32 bits, and it must arrive as a whole number of milliseconds, not
    // as seconds or text.
    view.attempt->next_at =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1767558660000));
    message = nlohmann::json::parse(user_message(view));
    EXPECT_EQ(message["attempt"]["next_at"], 1767558660000);
}

// Byte 0xff can never occur in UTF-8, and the JSON library's default dump throws on it. The
// expected text has the replacement character in its place, while the valid two-byte ë passes
// unchanged.
TEST(UserMessage, WritesTheAccountKeepingNonAsciiAndReplacingBadBytes) {
    UserView view;
    view.pending = true;
    view.user = api::User{};
    view.user->token_status = "active";
    view.user->name = "Zoë";
    view.user->email = std::string("a\xff@b");
    view.checked_at = "2025-03-01T12:00:05Z";
    view.online = false;
    EXPECT_EQ(
        user_message(view),
        R"({"attempt":null,"checked_at":"2025-03-01T12:00:05Z","email":"a�@b","error":null,)"
        R"("name":"Zoë","online":false,"pending":true,"tier":null,"token_refused":false,)"
        R"("token_status":"active",)"
        R"("type":"user"})");
}

TEST(GamesMessage, WritesEveryGameMemberAndTheError) {
    // Empty location and logo stay empty strings here, unlike the empty error, which becomes null.
    // The quotes in the name must come out escaped.
    const std::vector<api::Game> games{{3, "Pick \"3\"", "", 1000, ""}};
    EXPECT_EQ(games_message(games, "", true),
              R"({"error":null,"games":[{"id":3,"location":"","logo":"","name":"Pick \"3\"",)"
              R"("odds":1000}],"pending":true,"type":"games"})");
    EXPECT_EQ(games_message({}, "The site's answer could not be understood.", false),
              R"({"error":"The site's answer could not be understood.","games":[],)"
              R"("pending":false,"type":"games"})");
}

TEST(DrawingsMessage, ListsTheDrawingsOldestFirst) {
    // The second position is the largest 32-bit unsigned value; a signed 32-bit conversion on the
    // way would write it as -1.
    const std::vector<api::Drawing> drawings{{"2024-01-01", 7}, {"2024-01-02", 4294967295u}};
    EXPECT_EQ(drawings_message(12, drawings, "", false),
              R"({"drawings":[{"draw_date":"2024-01-01","position":7},)"
              R"({"draw_date":"2024-01-02","position":4294967295}],"error":null,"game_id":12,)"
              R"("pending":false,"type":"drawings"})");
    // With no game chosen the id is written as 0, not as null.
    EXPECT_EQ(drawings_message(0, {}, "", false),
              R"({"drawings":[],"error":null,"game_id":0,"pending":false,"type":"drawings"})");
}

TEST(RulesMessage, WritesEachMethodsRuleInMethodOrder) {
    const std::string premium_plus = rules_message("premium_plus");
    EXPECT_TRUE(premium_plus.starts_with(
        R"({"methods":[{"allowed":true,"description":"Adds up how far each generated value lands )"
        R"(from its drawing; the smallest total wins.","id":"lowest_delta_total",)"
        R"("min_drawings":1,"name":"Lowest Delta Total","reason":null,)"
        R"("scopes":["public","private"]},{"allowed":true,)"));
    EXPECT_TRUE(
        premium_plus.ends_with(R"(],"premium_plus":true,"tier":"premium_plus","type":"rules"})"));

    // An absent tier, an unknown one and an empty one all allow nothing, yet the tier itself is
    // echoed as given: null, "gold" and "" stay distinct.
    struct Case {
        Tier tier;
        const char* tier_json;
    } cases[] = {{std::nullopt, "null"}, {"gold", "\"gold\""}, {"", "\"\""}};
    for (const auto& c : cases) {
        const auto message = nlohmann::json::parse(rules_message(c.tier));
        EXPECT_EQ(message["tier"].dump(), c.tier_json);
        EXPECT_FALSE(message["premium_plus"]);
        // ASSERT rather than EXPECT, because an empty list would let the loop below pass without
        // checking anything.
        ASSERT_EQ(message["methods"].size(), 7u);
        for (const auto& method : message["methods"]) {
            EXPECT_FALSE(method["allowed"]);
            EXPECT_EQ(method["scopes"], nlohmann::json::array());
            EXPECT_EQ(method["reason"],
                      "No job can start until the token and the account are both active.");
        }
    }

    // The free tier may use the first method in the public scope only, and the seventh, at index
    // 6, is listed with a reason instead of being left out.
    const auto free = nlohmann::json::parse(rules_message("free"));
    EXPECT_EQ(free["methods"][0]["scopes"], nlohmann::json({"public"}));
    EXPECT_EQ(free["methods"][6]["id"], "holt_winters");
    EXPECT_EQ(free["methods"][6]["min_drawings"], 3);
    EXPECT_EQ(free["methods"][6]["reason"], "Holt-Winters needs Premium Plus.");
    EXPECT_FALSE(free["methods"][6]["allowed"]);
}

}  // namespace
}  // namespace ombrix::app
