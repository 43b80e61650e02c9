#pragma once
// The command line: either the options to run with, or a text and exit code to end with.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace ombrix::cli {

inline constexpr std::uint16_t kDefaultHostPort = 6334;

struct Options {
    bool host_only = false;
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: a free port
    std::vector<std::string> allowed_hosts;  // DNS names the page may be opened by
    std::string certificate_file;  // with private_key_file: the page is served over TLS
    std::string private_key_file;
    std::string access_key_file;  // the key asked beyond loopback; empty: see main
    bool verbose = false;
    bool write_log = false;
    std::string token;
};

struct ExitRequest {
    int code = 0;
    std::string message;
};

// `args` is the whole argument vector, program name first. Prints nothing.
std::variant<Options, ExitRequest> parse_options(std::span<const char* const> args);
std::variant<Options, ExitRequest> parse_options(std::initializer_list<const char*> args);

}  // namespace ombrix::cli
