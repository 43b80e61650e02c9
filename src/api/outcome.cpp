/*
 * Turns an Outcome into text in two forms: a short label, and a whole sentence for the page.
 * Neither switch has a default, so a compiler that warns about unhandled enumerators can point out
 * a new one; malformed breaks out to the last return, which also covers a value outside the
 * enumeration.
 */
#include "api/outcome.h"

#include <fmt/format.h>

namespace ombrix::api {

// The views refer to string literals, so they stay valid after the call and need no owner.
std::string_view to_string(Outcome outcome) {
    switch (outcome) {
        case Outcome::ok:
            return "ok";
        case Outcome::unreachable:
            return "unreachable";
        case Outcome::server_error:
            return "server error";
        case Outcome::rate_limited:
            return "rate limited";
        case Outcome::unauthorized:
            return "unauthorized";
        case Outcome::forbidden:
            return "forbidden";
        case Outcome::not_found:
            return "not found";
        case Outcome::update_required:
            return "update required";
        case Outcome::rejected:
            return "rejected";
        case Outcome::malformed:
            break;
    }
    return "malformed";
}

// Only two sentences use the numbers: server_error shows the status, rejected shows status and
// code, as in "(HTTP 422 BAD_FIELD)".
std::string user_facing(Outcome outcome, int status, std::string_view code) {
    switch (outcome) {
        case Outcome::ok:
            return "";
        case Outcome::unreachable:
            return "Ombrix could not reach the site. Check the connection and try again.";
        case Outcome::server_error:
            return fmt::format("The site is having trouble (HTTP {}). Try again in a moment.",
                               status);
        case Outcome::rate_limited:
            return "The site is limiting requests from this computer. Wait a few minutes and try "
                   "again.";
        case Outcome::unauthorized:
            return "The token is not usable any more.";
        case Outcome::forbidden:
            return "The account cannot use Ombrix.";
        case Outcome::not_found:
            return "The site does not offer this any more.";
        case Outcome::update_required:
            return "This version of Ombrix must be updated before it can be used again.";
        // The HTTP client reports this for a 4xx status without an outcome of its own, such as 400
        // or 422.
        case Outcome::rejected:
            return fmt::format("The site refused the request (HTTP {} {}).", status, code);
        case Outcome::malformed:
            break;
    }
    return "The site's answer could not be understood.";
}

}  // namespace ombrix::api
