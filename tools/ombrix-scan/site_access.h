#pragma once
// The site client as the app builds it, with the token the app would use: --token, then
// OMBRIX_TOKEN, then the token saved in the configuration directory.

#include <memory>
#include <string>

#include "api/http_client.h"

namespace ombrix::scan_tool {

// Throws std::runtime_error when no token can be found.
std::unique_ptr<api::HttpApiClient> site_client(const std::string& cli_token);

// The sentence for an exchange that did not end well.
template <class T>
std::string failure_text(const api::Response<T>& response) {
    return api::user_facing(response.outcome, response.status, response.code);
}

}  // namespace ombrix::scan_tool
