/*
 * Feeds literal JSON text to the API's document parsers and checks what they return or the exact
 * text they throw. A broken required member fails a whole document, but the two lists differ: a
 * bad game is skipped and named, while a bad drawing rejects the entire history. The error-body
 * parser and the date check report failure by their return value, not by an exception. The tables
 * of broken bodies go through expect_errors, and no state passes between tests.
 */
#include "api/documents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrix::api {
namespace {

struct BadDocument {
    std::string body;
    std::string error;
};

// Taking the parser as a template parameter lets one helper serve parse functions with different
// result types. A failed row is reported and the loop goes on, so one run shows the broken rows
// together. Only ProtocolError is caught: another exception leaves the loop and fails the test.
template <class Parser>
void expect_errors(Parser parser, const std::vector<BadDocument>& cases) {
    for (const auto& [body, error] : cases) {
        SCOPED_TRACE(body);
        try {
            parser(body);
            ADD_FAILURE() << "accepted";
        } catch (const ProtocolError& thrown) {
            EXPECT_EQ(thrown.what(), error);
        }
    }
}

// The extra member "unknown", an array, checks that a member the parser does not know is ignored.
constexpr const char* kFullUser =
    R"({"token_status":"active","tier":"premium","name":"Ada","email":"ada@example.org",)"
    R"("update_required":false,"minimum_version":"1.0.0","update_message":"","update_url":"u",)"
    R"("unknown":[1,2]})";

TEST(ParseUser, ReadsEveryField) {
    const auto user = parse_user(kFullUser);
    EXPECT_EQ(user, (User{"active", "premium", "Ada", "ada@example.org", false, "1.0.0", "", "u", {}}));
    EXPECT_TRUE(user.active());
}

// A site may name the account's number; anything but a positive whole number names none.
TEST(ParseUser, ReadsTheAccountsNumberWhenTheSiteNamesOne) {
    const auto id_of = [](const std::string& id) {
        return parse_user(R"({"token_status":"active","update_required":false,"update_url":"",)"
                          R"("id":)" + id + "}")
            .id;
    };
    EXPECT_EQ(id_of("1003"), 1003);
    // None of these throws; the account just stays unnumbered. 3.5 must not be cut to 3, and
    // 18446744073709551615, which is 2^64 - 1, must not wrap into a signed number.
    for (const char* none : {"0", "-4", "3.5", "\"1003\"", "null", "18446744073709551615"}) {
        EXPECT_EQ(id_of(none), std::nullopt) << none;
    }
}

TEST(ParseUser, ActiveNeedsActiveStatusAndAKnownTier) {
    // The status is put between quotes here, but the tier is raw JSON, which is why string tiers
    // carry their own quotes and null can be passed too.
    const auto user = [](const std::string& status, const std::string& tier) {
        return parse_user(R"({"token_status":")" + status + R"(","tier":)" + tier +
                          R"(,"update_required":true,"update_url":""})");
    };
    EXPECT_TRUE(user("active", R"("free")").active());
    EXPECT_TRUE(user("active", R"("premium_plus")").active());
    EXPECT_FALSE(user("active", R"("gold")").active());
    // Tier names are matched with their case: "Premium" is no known tier although "premium" is. An
    // unknown tier still parses; it only keeps active() false.
    EXPECT_FALSE(user("active", R"("Premium")").active());
    EXPECT_FALSE(user("active", "null").active());
    EXPECT_FALSE(user("revoked", R"("premium")").active());
    // A null tier is read as no tier instead of an error, and an empty update_url counts as
    // present; a missing one is refused in the next test.
    EXPECT_EQ(user("active", "null").tier, std::nullopt);
    EXPECT_EQ(user("active", "null").update_url, "");
}

TEST(ParseUser, RejectsBrokenDocuments) {
    // In the rows with an object a single member is wrong, so the message can only come from that
    // one. A null token_status reads as missing, whereas update_required gives one message for
    // missing, null and the string "false". tier and minimum_version may be left out but must not
    // be numbers.
    expect_errors(
        parse_user,
        {
            {"", "the /user answer is not valid JSON"},
            {"<html>", "the /user answer is not valid JSON"},
            {"[]", "the /user answer is not a JSON object"},
            {R"({"update_required":false,"update_url":""})",
             "the /user answer: token_status is missing"},
            {R"({"token_status":null,"update_required":false,"update_url":""})",
             "the /user answer: token_status is missing"},
            {R"({"token_status":1,"update_required":false,"update_url":""})",
             "the /user answer: token_status must be a string"},
            {R"({"token_status":"active","tier":7,"update_required":false,"update_url":""})",
             "the /user answer: tier must be a string"},
            {R"({"token_status":"active","update_url":""})",
             "the /user answer: update_required must be true or false"},
            {R"({"token_status":"active","update_required":null,"update_url":""})",
             "the /user answer: update_required must be true or false"},
            {R"({"token_status":"active","update_required":"false","update_url":""})",
             "the /user answer: update_required must be true or false"},
            {R"({"token_status":"active","update_required":false})",
             "the /user answer: update_url is missing"},
            {R"({"token_status":"active","update_required":false,"minimum_version":2,"update_url":""})",
             "the /user answer: minimum_version must be a string"},
        });
}

TEST(ParseGames, KeepsGoodGamesAndNamesTheSkippedOnes) {
    // The number in a skip message is the zero-based place in the array, not the id: the entry
    // with id 4 is "game 3". The id 3.0 is refused although its value is whole, because it is
    // written as a fraction.
    const auto list = parse_games(R"([
        {"id":1,"name":"Lotto 6/49","location":"Canada","odds":13983816,"logo":"l.png"},
        {"id":0,"name":"Zero","odds":5},
        {"id":3.0,"name":"Float","odds":5},
        {"id":4,"name":"","odds":5},
        {"id":5,"name":"No odds"},
        {"id":6,"name":"Zero odds","odds":0},
        {"id":7,"name":"Huge odds","odds":4294967296},
        {"id":8,"name":"Bad logo","odds":9,"logo":false},
        "text",
        {"id":-2,"name":"Negative","odds":5},
        {"id":10,"name":"Powerball","location":null,"odds":4294967295}
    ])");
    // A null location and an absent logo both become empty strings, while a logo of the wrong type
    // drops the game. 4294967295, the top of 32 unsigned bits, is the largest odds accepted; one
    // more is out of range, and so is 0.
    EXPECT_EQ(list.games, (std::vector<Game>{{1, "Lotto 6/49", "Canada", 13983816, "l.png"},
                                             {10, "Powerball", "", 4294967295u, ""}}));
    EXPECT_EQ(list.skipped, (std::vector<std::string>{
                                "game 1: id must be a positive whole number",
                                "game 2: id must be a positive whole number",
                                "game 3: name is empty",
                                "game 4: odds must be a whole number",
                                "game 5: odds is out of range (0)",
                                "game 6: odds is out of range (4294967296)",
                                "game 7: logo must be a string",
                                "game 8: not an object",
                                "game 9: id must be a positive whole number",
                            }));
}

TEST(ParseGames, RejectsAnAnswerThatIsNoArray) {
    EXPECT_TRUE(parse_games("[]").games.empty());
    expect_errors(parse_games, {{"{", "the /games answer is not valid JSON"},
                                {R"({"games":[]})", "the /games answer is not a JSON array"}});
}

TEST(ParseDrawings, ReadsAnOrderedHistory) {
    // 2024 is a leap year, so February 29 exists and follows the 28th. The positions 0 and
    // 4294967295 are the two ends of the accepted range.
    const auto drawings = parse_drawings(
        R"([{"draw_date":"2024-02-28","position":0},{"draw_date":"2024-02-29","position":4294967295}])");
    EXPECT_EQ(drawings, (std::vector<Drawing>{{"2024-02-28", 0}, {"2024-02-29", 4294967295u}}));
    EXPECT_TRUE(parse_drawings("[]").empty());
}

TEST(ParseDrawings, FailsWholeAtTheFirstBadEntry) {
    // The trailing comma lets a second entry follow, which then is entry 1, counted from zero.
    // Dates must strictly rise: the same day twice is refused just as an earlier day is. 1e3
    // equals 1000 but is refused like 1.5, since an exponent makes it a floating-point number.
    const std::string first = R"({"draw_date":"2024-01-01","position":5},)";
    expect_errors(
        parse_drawings,
        {
            {"nope", "the drawings answer is not valid JSON"},
            {"{}", "the drawings answer is not a JSON array"},
            {"[" + first + "3]", "the drawings answer, entry 1: not an object"},
            {"[" + first + R"({"position":1}])",
             "the drawings answer, entry 1: draw_date is missing"},
            {"[" + first + R"({"draw_date":"2024-01-01","position":1}])",
             "the drawings answer, entry 1: draw_date 2024-01-01 does not follow 2024-01-01"},
            {"[" + first + R"({"draw_date":"2023-12-31","position":1}])",
             "the drawings answer, entry 1: draw_date 2023-12-31 does not follow 2024-01-01"},
            {R"([{"draw_date":"2023-02-29","position":1}])",
             "the drawings answer, entry 0: draw_date \"2023-02-29\" is not a date"},
            {R"([{"draw_date":"2024-01-02","position":-1}])",
             "the drawings answer, entry 0: position must be a whole number"},
            {R"([{"draw_date":"2024-01-02","position":1.5}])",
             "the drawings answer, entry 0: position must be a whole number"},
            {R"([{"draw_date":"2024-01-02","position":1e3}])",
             "the drawings answer, entry 0: position must be a whole number"},
            {R"([{"draw_date":"2024-01-02","position":4294967296}])",
             "the drawings answer, entry 0: position is out of range (4294967296)"},
        });
}

TEST(ParseCompleted, ReadsTheReceiptAndItsRejectedEntries) {
    // The receipt is strict about its own members but lenient about the numbers in a rejected
    // entry: a missing or negative index, a seed above 4294967295 and an offset written as 1.0 do
    // not fail it.
    const auto answer = parse_completed(R"({"ingest_id":-7,"stored_in":"results_2024","received":3,
        "saved":1,"rejected":[{"index":2,"seed":4294967295,"offset":0,"reason":"duplicate"},
        {"seed":5000000000},{"index":-1,"seed":-3,"offset":1.0,"reason":null}]})");
    EXPECT_EQ(answer.ingest_id, -7);
    EXPECT_EQ(answer.stored_in, "results_2024");
    EXPECT_EQ(answer.received, 3u);
    EXPECT_EQ(answer.saved, 1u);
    ASSERT_EQ(answer.rejected.size(), 3u);
    EXPECT_EQ(answer.rejected[0].index, 2u);
    EXPECT_EQ(answer.rejected[0].seed, 4294967295u);
    EXPECT_EQ(answer.rejected[0].offset, 0u);
    EXPECT_EQ(answer.rejected[0].reason, "duplicate");
    // An unusable index falls back to 0, an unusable seed or offset to nothing, so an index of 0
    // alone does not show that the site named the first entry.
    for (const auto& entry : {answer.rejected[1], answer.rejected[2]}) {
        EXPECT_EQ(entry.index, 0u);
        EXPECT_EQ(entry.seed, std::nullopt);
        EXPECT_EQ(entry.offset, std::nullopt);
        EXPECT_EQ(entry.reason, "");
    }
    EXPECT_TRUE(
        parse_completed(R"({"ingest_id":1,"stored_in":"","received":0,"saved":0,"rejected":[]})")
            .rejected.empty());
}

TEST(ParseCompleted, RejectsBrokenReceipts) {
    // Holds the two leading members and a comma; a row adds the rest. Unlike a bad number, a
    // rejected entry that is no object, or a reason that is no string, fails the whole receipt.
    const std::string head = R"({"ingest_id":1,"stored_in":"s",)";
    expect_errors(parse_completed,
                  {
                      {"", "the /completed answer is not valid JSON"},
                      {"[]", "the /completed answer is not a JSON object"},
                      {R"({"stored_in":"s","received":0,"saved":0,"rejected":[]})",
                       "the /completed answer: ingest_id must be a whole number"},
                      {R"({"ingest_id":"1","stored_in":"s","received":0,"saved":0,"rejected":[]})",
                       "the /completed answer: ingest_id must be a whole number"},
                      {R"({"ingest_id":1,"received":0,"saved":0,"rejected":[]})",
                       "the /completed answer: stored_in is missing"},
                      {head + R"("received":-1,"saved":0,"rejected":[]})",
                       "the /completed answer: received must be a whole number"},
                      {head + R"("received":1,"saved":0.5,"rejected":[]})",
                       "the /completed answer: saved must be a whole number"},
                      {head + R"("received":1,"saved":0})",
                       "the /completed answer: rejected must be an array"},
                      {head + R"("received":1,"saved":0,"rejected":{}})",
                       "the /completed answer: rejected must be an array"},
                      {head + R"("received":1,"saved":0,"rejected":[1]})",
                       "the /completed answer: a rejected entry is not an object"},
                      {head + R"("received":1,"saved":0,"rejected":[{"reason":5}]})",
                       "the /completed answer: reason must be a string"},
                  });
}

TEST(ParseError, TakesOnlyStringMembersOfAnErrorObject) {
    const auto error = parse_error(
        R"({"error":{"code":"UPDATE_REQUIRED","message":"m","field":"f","minimum_version":"2.0.0",)"
        R"("update_message":"um","update_url":"https://example.org/get"}})");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "UPDATE_REQUIRED");
    EXPECT_EQ(error->message, "m");
    EXPECT_EQ(error->field, "f");
    EXPECT_EQ(error->minimum_version, "2.0.0");
    EXPECT_EQ(error->update_message, "um");
    EXPECT_EQ(error->update_url, "https://example.org/get");

    // An error object counts as found even when no member is usable: the number 403 and the null
    // both leave empty strings.
    const auto numeric = parse_error(R"({"error":{"code":403,"message":null}})");
    ASSERT_TRUE(numeric);
    EXPECT_EQ(numeric->code, "");
    EXPECT_EQ(numeric->message, "");

    // These yield no error instead of throwing, since a failed answer may carry a gateway's HTML
    // page or no body at all. "error" must be an object inside a top-level object.
    for (const char* body : {"<html><body>Bad gateway</body></html>", "", R"({"error":"no"})",
                             R"({"code":"X"})", R"([{"error":{}}])"}) {
        EXPECT_FALSE(parse_error(body)) << body;
    }
}

TEST(ValidDate, AcceptsOnlyRealCalendarDates) {
    for (const char* date :
         {"2024-02-29", "2000-02-29", "0000-01-01", "9999-12-31", "2023-04-30"}) {
        EXPECT_TRUE(valid_date(date)) << date;
    }
    // 1900 divides by 100 but not by 400, so it has no February 29. The samples " 2024-01-5" and
    // "+024-01-05" are ten characters long like a real date, so a length check cannot reject them;
    // blanks and signs must be refused where digits belong.
    for (const char* date :
         {"2023-02-29", "1900-02-29", "2024-04-31", "2024-13-01", "2024-00-10", "2024-01-00",
          "2024-1-05", "2024-01-055", "2024/01/05", "2024-0a-05", " 2024-01-5", "", "+024-01-05"}) {
        EXPECT_FALSE(valid_date(date)) << date;
    }
}

}  // namespace
}  // namespace ombrix::api
