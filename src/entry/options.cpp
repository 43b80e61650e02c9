/*
 * Parses the command line in three steps. The raw arguments are first rewritten so that an empty
 * value after an equals sign reaches CLI11 as an argument of its own. CLI11 then writes straight
 * into the fields of one Options object, which the options are bound to by reference. Last come
 * the rules CLI11 is not told about: empty values, host name spelling, options that need each
 * other, and defaults that depend on which options were given. These rules read the option counts,
 * so they must follow a successful parse, and the first one broken decides the message returned.
 */
#include "entry/options.h"

#include <algorithm>
#include <sstream>
#include <string_view>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "config/constants.h"

namespace ombrix::cli {
namespace {

// CLI11 refuses "--host=" as a missing value; the user meant an empty one, as in "--host ''".
std::vector<std::string> with_empty_values_apart(std::span<const char* const> args) {
    std::vector<std::string> split;
    bool options_end = false;
    for (const char* arg : args) {
        const std::string_view text(arg);
        // Once a bare "--" has been seen the flag stays set, so whatever follows is copied
        // unchanged even if it looks like an option.
        options_end = options_end || text == "--";
        // The first '=' must also be the last character. "--host=" becomes "--host" and an empty
        // argument, while "--token=abc=" stays whole because its first '=' is at index 7 and its
        // last at 11.
        if (!options_end && text.starts_with("--") && text.ends_with('=') &&
            text.find('=') == text.size() - 1) {
            split.emplace_back(text.substr(0, text.size() - 1));
            split.emplace_back();
        } else {
            split.emplace_back(text);
        }
    }
    return split;
}

// Letters, digits, hyphens and dots, as in "my-server.lan" or ".lan" for every name under lan.
bool is_host_name(std::string_view name) {
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
    };
    // The empty test is needed because all_of is true for an empty range; a lone dot consists of
    // allowed characters, so it has to be refused by itself.
    return !name.empty() && name != "." && std::ranges::all_of(name, allowed);
}

}  // namespace

std::variant<Options, ExitRequest> parse_options(std::span<const char* const> raw_args) {
    // Owns the text that the pointers in args refer to, so it must outlive the parse and not
    // change once they are taken.
    const auto split = with_empty_values_apart(raw_args);
    std::vector<const char*> args;
    for (const auto& arg : split) args.push_back(arg.c_str());
    Options options;
    CLI::App parser{"Ombrix - lottery seed discovery on NVIDIA GPUs, with a built-in web interface",
                    "ombrix"};
    // CLI11 starts with "-h,--help"; naming only "--help" frees -h for --host below.
    parser.set_help_flag("--help", "Print this help message and exit");
    parser.set_version_flag("-V,--version", std::string(version::kVersion),
                            "Display program version information and exit");
    parser.add_flag("-l,--log", options.write_log,
                    fmt::format("Write {} with verbose logging", config::kLogFileName));
    parser.add_option("-t,--token", options.token,
                      "Access token (default: OMBRIX_TOKEN, then the saved token)")
        ->type_name("TOKEN");
    auto* host = parser
                     .add_option("-h,--host", options.host,
                                 "Host-only mode: listen on this address for a browser, open no "
                                 "window")
                     ->type_name("HOST");
    // The range check runs before the value is converted, so 65536 is a parse error and never has
    // to fit the 16-bit field.
    auto* port = parser
                     .add_option("-p,--port", options.port,
                                 fmt::format("Port to listen on (default: {} with --host, "
                                             "otherwise a free port; 0 = a free port)",
                                             kDefaultHostPort))
                     ->check(CLI::Range(0, 65535));
    // CLI11 lets an option bound to a vector take several values in a row. With extra arguments
    // off, each --allow-host takes exactly one, so a second name needs the option again.
    parser
        .add_option("--allow-host", options.allowed_hosts,
                    "Also answer to this host name (repeatable; .lan for every name under lan); "
                    "on --host 0.0.0.0 or :: other names are refused")
        ->type_name("NAME")
        ->allow_extra_args(false);
    auto* certificate =
        parser
            .add_option("--certificate", options.certificate_file,
                        "Serve the page over TLS with this PEM certificate (with --host and "
                        "--private-key)")
            ->type_name("FILE");
    auto* private_key = parser
                            .add_option("--private-key", options.private_key_file,
                                        "The unencrypted PEM private key of --certificate")
                            ->type_name("FILE");
    // A key on the command line would be in every local user's view of the process list.
    parser
        .add_option("--access-key-file", options.access_key_file,
                    "Read the key that a listener beyond loopback asks for from this file "
                    "(default: OMBRIX_ACCESS_KEY, else a new key at each start)")
        ->type_name("FILE");
    parser.add_flag("-v,--verbose", options.verbose, "Log DEBUG and INFO messages to the console");

    try {
        parser.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::ParseError& error) {
        std::ostringstream out;
        std::ostringstream err;
        const int code = parser.exit(error, out, err);
        return ExitRequest{code, out.str() + err.str()};
    }

    options.host_only = host->count() > 0;
    if (options.host.empty()) return ExitRequest{1, "--host: must not be empty\n"};
    for (const auto& name : options.allowed_hosts) {
        if (name.empty()) return ExitRequest{1, "--allow-host: must not be empty\n"};
        if (!is_host_name(name)) {
            return ExitRequest{1, fmt::format("--allow-host: \"{}\" is not a host name (letters, "
                                              "digits, hyphens and dots, no port)\n",
                                              name)};
        }
    }
    // An empty path is fine while its option is absent, so the count is tested first and only an
    // option given without a value is refused.
    for (const auto& [name, value] : {std::pair{"--certificate", &options.certificate_file},
                                      {"--private-key", &options.private_key_file},
                                      {"--access-key-file", &options.access_key_file}}) {
        if (parser.count(name) > 0 && value->empty()) {
            return ExitRequest{1, fmt::format("{}: must not be empty\n", name)};
        }
    }
    if ((certificate->count() > 0) != (private_key->count() > 0)) {
        return ExitRequest{1, "--certificate and --private-key go together: give both or "
                              "neither\n"};
    }
    if (certificate->count() > 0 && !options.host_only) {
        return ExitRequest{1, "--certificate: only with --host (the app window is served on "
                              "loopback without TLS)\n"};
    }
    // Presence counts again: "--host ::1 --port 0" keeps 0 and gets a free port, while "--host
    // ::1" alone gets 6334.
    if (port->count() == 0) options.port = options.host_only ? kDefaultHostPort : 0;
    return options;
}

// The span views the list's own array, which lives until the call is over; the options returned
// hold their own strings.
std::variant<Options, ExitRequest> parse_options(std::initializer_list<const char*> args) {
    return parse_options(std::span<const char* const>(args.begin(), args.size()));
}

}  // namespace ombrix::cli
