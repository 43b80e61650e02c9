#pragma once
// The account and update views the page is shown; plain values, copied freely.

#include <optional>
#include <string>

#include "api/client.h"
#include "api/documents.h"

namespace ombrix::app {

struct UserView {
    bool pending = false;           // a check of the account is under way
    std::optional<api::User> user;  // the account as the site last described it
    std::string error;              // the user-facing text of the last failed check
    std::string checked_at;         // UTC, "{:%FT%TZ}"; empty when never checked
    std::optional<bool> online;     // whether the site answered last; nothing before the first
    bool token_refused = false;     // the site answered the last check with 401: a new token is due
    std::optional<api::Attempt> attempt;  // the pending check's try, once it is past the first
};

struct UpdateView {
    bool required = false;
    std::string minimum_version;
    std::string message;
    std::string url;  // the download page

    bool operator==(const UpdateView&) const = default;
};

}  // namespace ombrix::app
