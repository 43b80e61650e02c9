/*
 * Checks the form of an access token, shortens it for display and picks the one to use at start.
 * resolve tries the command line, the environment and the file in turn and stops at the first
 * value that valid_format accepts; a value that fails adds a warning and the search goes on. The
 * file is touched only when neither earlier place gave a usable token, and reading it may also
 * tighten its permissions.
 */
#include "auth/token.h"

#include <fmt/format.h>

#include <algorithm>

#include "auth/token_file.h"

namespace ombrix::auth {
namespace {

constexpr std::string_view kPrefix = "om_";
constexpr std::size_t kHexDigits = 64;
constexpr std::string_view kForm = "an access token (om_ followed by 64 hex characters)";

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string_view to_string(Source source) {
    switch (source) {
        case Source::cli:
            return "cli";
        case Source::env:
            return "env";
        case Source::file:
            return "file";
        case Source::page:
            return "page";
        // Leaves the switch for the final return, which also answers for a value outside the
        // enumeration.
        case Source::none:
            break;
    }
    return "none";
}

bool valid_format(std::string_view token) {
    // The length must be exactly 3 + 64 = 67. Testing it first also keeps begin() + 3 within the
    // text.
    if (token.size() != kPrefix.size() + kHexDigits || !token.starts_with(kPrefix)) return false;
    return std::all_of(token.begin() + kPrefix.size(), token.end(), is_hex);
}

std::string masked(std::string_view token) {
    if (token.empty()) return "";
    // The smaller of the two keeps the start of the cut from going below zero: 67 characters are
    // cut at 63, and 3 characters at 0.
    const auto shown = std::min<std::size_t>(token.size(), 4);
    return "\u2026" + std::string(token.substr(token.size() - shown));
}

Resolution resolve(std::string_view cli_token, std::string_view env_token,
                   const std::optional<std::filesystem::path>& token_file) {
    Resolution resolution;
    // An empty value counts as not given and raises no warning.
    if (!cli_token.empty()) {
        if (valid_format(cli_token)) return {{std::string(cli_token), Source::cli}, {}};
        // The warning names the option but not the value, so a mistyped token is not repeated in
        // it.
        resolution.warnings.push_back(fmt::format("--token is not {} and is ignored", kForm));
    }
    if (!env_token.empty()) {
        if (valid_format(env_token)) {
            resolution.token = {std::string(env_token), Source::env};
            return resolution;
        }
        resolution.warnings.push_back(fmt::format("OMBRIX_TOKEN is not {} and is ignored", kForm));
    }
    const auto stored = token_file ? read_token_file(*token_file) : std::nullopt;
    // A missing path and an unusable file end alike: no token, but the warnings gathered so far
    // are still returned.
    if (!stored) return resolution;
    const auto file = token_file->string();
    // Reported before the form is checked, so the user hears of the permissions even when the
    // content is ignored.
    if (stored->permissions == PermissionFix::fixed) {
        resolution.warnings.push_back(fmt::format(
            "{} was readable by other users; it is now readable by its owner only", file));
    } else if (stored->permissions == PermissionFix::failed) {
        resolution.warnings.push_back(
            fmt::format("{} is readable by other users and could not be made private", file));
    }
    if (valid_format(stored->value)) {
        resolution.token = {stored->value, Source::file};
    } else {
        resolution.warnings.push_back(
            fmt::format("{} does not hold {} and is ignored", file, kForm));
    }
    return resolution;
}

}  // namespace ombrix::auth
