#pragma once
// The access token's form, how it is shown without revealing it, and where the token in use
// comes from at start. Pure functions; safe from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::auth {

enum class Source { none, cli, env, file, page };

std::string_view to_string(Source source);

struct Token {
    std::string value;  // empty goes with Source::none
    Source source = Source::none;
};

struct Resolution {
    Token token;
    std::vector<std::string> warnings;  // in the order they arose
};

// "om_" followed by 64 hexadecimal digits, nothing around it.
bool valid_format(std::string_view token);

// "…" and the last four characters; empty for an empty token.
std::string masked(std::string_view token);

// First usable source wins: the --token value, OMBRIX_TOKEN, then the token file.
Resolution resolve(std::string_view cli_token, std::string_view env_token,
                   const std::optional<std::filesystem::path>& token_file);

}  // namespace ombrix::auth
