/*
 * Checks how a command line becomes either an `Options` value or an `ExitRequest` carrying an exit
 * code and a message. Each test calls `parse_options` and first asserts which of the two the
 * returned variant holds, since reading the other one would throw. Tables cover the mode, host and
 * port combinations and the command lines that end the program; single tests cover flags, repeated
 * host names, file options and the help text. Argument lists are passed as the program would get
 * them, with the program name in front.
 */
#include "entry/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace ombrix::cli {
namespace {

// One row of the table: the arguments without the program name, then the values expected from
// them. `name` becomes part of the test's name, so it must be unique and hold only letters, digits
// or underscores.
struct OptionsCase {
    std::string name;
    std::vector<const char*> args;
    bool host_only;
    std::string host;
    std::uint16_t port;
};

class ParsedOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ParsedOptions, GivesModeHostAndPort) {
    // A copy, because `GetParam()` returns a const reference and the program name has to be put in
    // front.
    auto args = GetParam().args;
    args.insert(args.begin(), "ombrix");
    auto result = parse_options(std::span<const char* const>(args.data(), args.size()));
    ASSERT_TRUE(std::holds_alternative<Options>(result));
    const auto& options = std::get<Options>(result);
    EXPECT_EQ(options.host_only, GetParam().host_only);
    EXPECT_EQ(options.host, GetParam().host);
    EXPECT_EQ(options.port, GetParam().port);
}

// Giving a host is what switches to host-only mode, and it also changes the default port from 0 to
// 6334. An explicit `--port 0` still wins over that default, and a port alone leaves the mode and
// the host as they were. Note that `-h` is the host, not the help.
INSTANTIATE_TEST_SUITE_P(
    Table, ParsedOptions,
    ::testing::Values(
        OptionsCase{"NoArguments", {}, false, "127.0.0.1", 0},
        OptionsCase{"HostAlone", {"--host", "0.0.0.0"}, true, "0.0.0.0", 6334},
        OptionsCase{"HostWithFreePort", {"--host", "127.0.0.1", "--port", "0"}, true, "127.0.0.1",
                    0},
        OptionsCase{"ShortNames", {"-h", "::1", "-p", "9000"}, true, "::1", 9000},
        OptionsCase{"PortAlone", {"--port", "8080"}, false, "127.0.0.1", 8080},
        OptionsCase{"HighestPort", {"-p", "65535"}, false, "127.0.0.1", 65535}),
    [](const auto& test_case) { return test_case.param.name; });

TEST(ParseOptions, ReadsFlagsAndToken) {
    auto result = parse_options({"ombrix", "-v", "--log", "-t", "om_abc"});
    ASSERT_TRUE(std::holds_alternative<Options>(result));
    const auto& options = std::get<Options>(result);
    EXPECT_TRUE(options.verbose);
    EXPECT_TRUE(options.write_log);
    EXPECT_EQ(options.token, "om_abc");
}

// Two sorts of refusal are told apart: those whose exact code and message are part of the expected
// behaviour, and those where any non-zero code will do. Asking for the version also ends here,
// with code 0 and the version as its message.
TEST(ParseOptions, EndsWithAnExitRequest) {
    struct Case {
        std::vector<const char*> args;
        int code;  // -1: any non-zero code
        std::string message;  // empty: only the code is checked
    };
    // An empty value is refused in both spellings, `--host ""` and `--host=`, and is not taken as
    // the option being absent. `--allow-host` takes one value each time, so the second name in
    // "a.lan", "b.lan" is a stray argument. A lone `-h` fails for want of its host, and 65536 is
    // one past the highest 16-bit port.
    const std::vector<Case> cases = {
        {{"ombrix", "-V"}, 0, "1.0.0\n"},
        {{"ombrix", "--version"}, 0, "1.0.0\n"},
        {{"ombrix", "--host", ""}, 1, "--host: must not be empty\n"},
        {{"ombrix", "-h", ""}, 1, "--host: must not be empty\n"},
        {{"ombrix", "--host="}, 1, "--host: must not be empty\n"},
        {{"ombrix", "--host=", "--port", "80"}, 1, "--host: must not be empty\n"},
        {{"ombrix", "--host", "::", "--allow-host="}, 1, "--allow-host: must not be empty\n"},
        {{"ombrix", "--allow-host", "box.lan:6334"},
         1,
         "--allow-host: \"box.lan:6334\" is not a host name (letters, digits, hyphens and dots, "
         "no port)\n"},
        {{"ombrix", "--allow-host", "a.lan", "b.lan"}, -1, ""},
        {{"ombrix", "--host", "::", "--certificate", "c.pem"},
         1,
         "--certificate and --private-key go together: give both or neither\n"},
        {{"ombrix", "--host", "::", "--private-key", "k.pem"},
         1,
         "--certificate and --private-key go together: give both or neither\n"},
        {{"ombrix", "--certificate", "c.pem", "--private-key", "k.pem"},
         1,
         "--certificate: only with --host (the app window is served on loopback without TLS)\n"},
        {{"ombrix", "--host", "::", "--certificate=", "--private-key", "k.pem"},
         1,
         "--certificate: must not be empty\n"},
        {{"ombrix", "--access-key-file="}, 1, "--access-key-file: must not be empty\n"},
        {{"ombrix", "--access-key-file"}, -1, ""},
        {{"ombrix", "--port="}, -1, ""},
        {{"ombrix", "-h"}, -1, ""},
        {{"ombrix", "--port", "65536"}, -1, ""},
        {{"ombrix", "--port", "-1"}, -1, ""},
        {{"ombrix", "--port", "many"}, -1, ""},
        {{"ombrix", "--frobnicate"}, -1, ""},
    };
    for (const auto& c : cases) {
        // Names the failing row by its last argument; rows that end alike, such as the two ending
        // in "k.pem", show the same trace.
        SCOPED_TRACE(c.args.back());
        auto result = parse_options(std::span<const char* const>(c.args.data(), c.args.size()));
        ASSERT_TRUE(std::holds_alternative<ExitRequest>(result));
        const auto& request = std::get<ExitRequest>(result);
        if (c.code >= 0) {
            EXPECT_EQ(request.code, c.code);
        } else {
            EXPECT_NE(request.code, 0);
        }
        if (!c.message.empty()) {
            EXPECT_EQ(request.message, c.message);
        }
    }
}

// Both spellings add to one list, in command-line order and with their case kept: "NAS" is not
// lowered. The empty `--token=` between them is accepted, unlike an empty host, and does not cut
// the list short.
TEST(ParseOptions, CollectsEveryAllowedHostName) {
    auto result = parse_options({"ombrix", "--host", "0.0.0.0", "--allow-host", "box.lan",
                                 "--allow-host=.home.arpa", "--token=", "--allow-host", "NAS"});
    // The streamed message is evaluated only when the assertion fails, when the variant does hold
    // an `ExitRequest`; on success the `std::get` is not reached.
    ASSERT_TRUE(std::holds_alternative<Options>(result)) << std::get<ExitRequest>(result).message;
    const auto& options = std::get<Options>(result);
    EXPECT_EQ(options.allowed_hosts, (std::vector<std::string>{"box.lan", ".home.arpa", "NAS"}));
    EXPECT_EQ(options.token, "");
    EXPECT_EQ(std::get<Options>(parse_options({"ombrix"})).allowed_hosts.size(), 0u);
}

TEST(ParseOptions, ReadsTheListenersFiles) {
    auto result = parse_options({"ombrix", "--host", "0.0.0.0", "--certificate", "c.pem",
                                 "--private-key=k.pem", "--access-key-file", "key"});
    ASSERT_TRUE(std::holds_alternative<Options>(result)) << std::get<ExitRequest>(result).message;
    const auto& options = std::get<Options>(result);
    EXPECT_EQ(options.certificate_file, "c.pem");
    EXPECT_EQ(options.private_key_file, "k.pem");
    EXPECT_EQ(options.access_key_file, "key");
    // Without the options the paths stay empty, which is how an absent file is told from a given
    // one; an empty value on the command line is refused, so the two cannot be confused.
    const auto plain = std::get<Options>(parse_options({"ombrix", "--host", "0.0.0.0"}));
    EXPECT_EQ(plain.certificate_file, "");
    EXPECT_EQ(plain.access_key_file, "");
}

TEST(ParseOptions, HelpListsTheOptionsInOrder) {
    auto result = parse_options({"ombrix", "--help"});
    ASSERT_TRUE(std::holds_alternative<ExitRequest>(result));
    const auto& help = std::get<ExitRequest>(result);
    EXPECT_EQ(help.code, 0);
    // Each text must appear unbroken, so a help layout that wrapped the long descriptions over
    // several lines would fail as well.
    const std::vector<std::string> in_order = {
        "Ombrix - lottery seed discovery on NVIDIA GPUs, with a built-in web interface",
        "--help",
        "Print this help message and exit",
        "-V,--version",
        "Display program version information and exit",
        "-l,--log",
        "Write ombrix.log with verbose logging",
        "-t,--token TOKEN",
        "Access token (default: OMBRIX_TOKEN, then the saved token)",
        "-h,--host HOST",
        "Host-only mode: listen on this address for a browser, open no window",
        "-p,--port",
        "Port to listen on (default: 6334 with --host, otherwise a free port; 0 = a free port)",
        "--allow-host NAME",
        "Also answer to this host name (repeatable; .lan for every name under lan); on --host "
        "0.0.0.0 or :: other names are refused",
        "--certificate FILE",
        "Serve the page over TLS with this PEM certificate (with --host and --private-key)",
        "--private-key FILE",
        "The unencrypted PEM private key of --certificate",
        "--access-key-file FILE",
        "Read the key that a listener beyond loopback asks for from this file (default: "
        "OMBRIX_ACCESS_KEY, else a new key at each start)",
        "-v,--verbose",
        "Log DEBUG and INFO messages to the console",
    };
    // Each search starts where the last match ended, so a text that appears only earlier in the
    // message counts as missing; that is what checks the order.
    std::size_t at = 0;
    for (const auto& text : in_order) {
        const auto found = help.message.find(text, at);
        // Must stop the test here: going on with `npos` would make the sum below wrap round to a
        // small offset, and the later searches would start near the beginning again.
        ASSERT_NE(found, std::string::npos) << text << "\n" << help.message;
        at = found + text.size();
    }
}

}  // namespace
}  // namespace ombrix::cli
