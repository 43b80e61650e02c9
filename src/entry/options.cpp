#include "entry/options.h"

#include <sstream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "config/constants.h"

namespace ombrix::cli {

std::variant<Options, ExitRequest> parse_options(std::span<const char* const> args) {
    Options options;
    CLI::App parser{"Ombrix - lottery seed discovery on NVIDIA GPUs, with a built-in web interface",
                    "ombrix"};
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
    auto* port = parser
                     .add_option("-p,--port", options.port,
                                 fmt::format("Port to listen on (default: {} with --host, "
                                             "otherwise a free port; 0 = a free port)",
                                             kDefaultHostPort))
                     ->check(CLI::Range(0, 65535));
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
    if (port->count() == 0) options.port = options.host_only ? kDefaultHostPort : 0;
    return options;
}

std::variant<Options, ExitRequest> parse_options(std::initializer_list<const char*> args) {
    return parse_options(std::span<const char* const>(args.begin(), args.size()));
}

}  // namespace ombrix::cli
