#pragma once
// How one exchange with the site ended, and the sentence the page shows for it.

#include <string>
#include <string_view>

namespace ombrix::api {

enum class Outcome {
    ok,
    unreachable,
    server_error,
    rate_limited,
    unauthorized,
    forbidden,
    not_found,
    update_required,
    rejected,
    malformed,
};

std::string_view to_string(Outcome outcome);

// Empty for ok; callers pass a Response's outcome, status and code.
std::string user_facing(Outcome outcome, int status, std::string_view code);

}  // namespace ombrix::api
