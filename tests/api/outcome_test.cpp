/*
 * Runs a table of outcomes through the two functions that word them for people: a short name from
 * the outcome alone, and a sentence from the outcome, HTTP status and error code together.
 */
#include "api/outcome.h"

#include <gtest/gtest.h>

namespace ombrix::api {
namespace {

TEST(Outcome, NamesAndSentencesForThePage) {
    struct Case {
        Outcome outcome;
        int status;
        const char* code;
        const char* name;
        const char* text;
    };
    // Status and code reach the text of a rejection: 410 with "GONE" ends in "(HTTP 410 GONE)",
    // and 422 with an empty code keeps the space, "(HTTP 422 )". A server error shows its status
    // but drops the code "X". Values outside the enum, 10 and -1, read as malformed.
    const Case cases[] = {
        {Outcome::ok, 200, "", "ok", ""},
        {Outcome::unreachable, 0, "", "unreachable",
         "Ombrix could not reach the site. Check the connection and try again."},
        {Outcome::server_error, 503, "X", "server error",
         "The site is having trouble (HTTP 503). Try again in a moment."},
        {Outcome::rate_limited, 429, "", "rate limited",
         "The site is limiting requests from this computer. Wait a few minutes and try again."},
        {Outcome::unauthorized, 401, "", "unauthorized", "The token is not usable any more."},
        {Outcome::forbidden, 403, "", "forbidden", "The account cannot use Ombrix."},
        {Outcome::not_found, 404, "", "not found", "The site does not offer this any more."},
        {Outcome::update_required, 426, "UPDATE_REQUIRED", "update required",
         "This version of Ombrix must be updated before it can be used again."},
        {Outcome::rejected, 410, "GONE", "rejected",
         "The site refused the request (HTTP 410 GONE)."},
        {Outcome::rejected, 422, "", "rejected", "The site refused the request (HTTP 422 )."},
        {Outcome::malformed, 302, "", "malformed", "The site's answer could not be understood."},
        {static_cast<Outcome>(10), 0, "", "malformed",
         "The site's answer could not be understood."},
        {static_cast<Outcome>(-1), 0, "", "malformed",
         "The site's answer could not be understood."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.outcome), c.name) << c.name;
        EXPECT_EQ(user_facing(c.outcome, c.status, c.code), c.text) << c.name;
    }
    // Ties the table's row for 10 to the enum: malformed is 9, so 10 lies just past it. An
    // enumerator inserted before malformed shifts the number and fails here.
    EXPECT_EQ(static_cast<int>(Outcome::malformed), 9);
}

}  // namespace
}  // namespace ombrix::api
