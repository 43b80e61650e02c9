/*
 * Finds the access token and returns a client that carries it, or throws when there is none. It
 * also sets SIGPIPE to ignored for the whole process, so that a write to a closed connection fails
 * with an error instead of ending the program.
 */
#include "site_access.h"

#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "auth/token.h"
#include "config/config_dir.h"
#include "config/constants.h"

namespace ombrix::scan_tool {

std::unique_ptr<api::HttpApiClient> site_client(const std::string& cli_token) {
    const char* environment = std::getenv("OMBRIX_TOKEN");
    std::optional<std::filesystem::path> token_file;
    if (const auto directory = config::config_dir()) token_file = *directory / config::kAuthFileName;
    const auth::Resolution resolution =
        auth::resolve(cli_token, environment ? environment : "", token_file);
    // Logged before the token is tested, so the warnings are seen even when the call then throws.
    for (const auto& warning : resolution.warnings) spdlog::warn("{}", warning);
    if (resolution.token.value.empty()) {
        throw std::runtime_error(
            "no access token: pass --token, set OMBRIX_TOKEN, or save one in the Ombrix app");
    }
    // The client may write to a connection the site has closed.
    std::signal(SIGPIPE, SIG_IGN);
    auto client = std::make_unique<api::HttpApiClient>(api::ClientOptions{});
    client->set_token(resolution.token.value);
    return client;
}

}  // namespace ombrix::scan_tool
