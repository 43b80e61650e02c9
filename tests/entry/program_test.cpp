// The program as a user starts it: arguments in, texts and exit codes out.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include "server/page_client.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::run_to_end;
using testing::TempDir;

// Builds the options for one run of the real program, with its path put in front of the arguments.
// The processor is forced so that results do not depend on a GPU; a test may change the
// environment of the returned value before it starts the child.
ChildOptions ombrix_with(std::vector<std::string> args) {
    args.insert(args.begin(), OMBRIX_BINARY);
    return {.args = std::move(args), .env = {{"OMBRIX_FORCE_CPU", "1"}}};
}

TEST(Program, AnswersHelpAndVersionOnStandardOutput) {
    auto help = run_to_end(ombrix_with({"--help"}));
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: ombrix [OPTIONS]"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    auto version = run_to_end(ombrix_with({"-V"}));
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "1.0.0\n");
}

// Errors leave standard output empty, so a script reading it gets no stray text. For the unknown
// option only its name is looked for, not the full wording.
TEST(Program, ReportsOptionErrorsOnStandardError) {
    auto unknown = run_to_end(ombrix_with({"--frobnicate"}));
    EXPECT_NE(unknown.code, 0);
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err.find("--frobnicate"), std::string::npos) << unknown.err;

    // The two spellings of an empty host differ in length, so the size printed on failure, 2 or 1,
    // tells which one failed.
    for (const auto& args : {std::vector<std::string>{"--host", ""}, {"--host="}}) {
        auto empty_host = run_to_end(ombrix_with(args));
        EXPECT_EQ(empty_host.code, 1) << args.size();
        EXPECT_EQ(empty_host.err, "--host: must not be empty\n") << args.size();
    }
}

// Before anything else starts, so that nobody waits for the devices' tests to learn of it.
TEST(Program, StopsAtOnceOnAnUnusableKeyOrCertificate) {
    const TempDir dir;
    const auto& directory = dir.path;
    const auto short_key = (directory / "short").string();
    std::ofstream(short_key) << "too-short\n";
    const auto missing = (directory / "missing").string();
    const auto must = "the access key must be 32 to 256 letters, digits, '-', '.', '_' or '~' "
                      "(openssl rand -hex 24 makes one)";
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> environment_key;
        std::string error;
    };
    const Case cases[] = {
        {{"--host", "0.0.0.0"}, "too short", fmt::format("error: OMBRIX_ACCESS_KEY: {}\n", must)},
        {{"--host", "0.0.0.0", "--access-key-file", short_key},
         std::string(40, 'k'),
         fmt::format("error: --access-key-file {}: {}\n", short_key, must)},
        {{"--host", "0.0.0.0", "--access-key-file", missing},
         std::nullopt,
         fmt::format("error: --access-key-file: cannot read {}: No such file or directory\n",
                     missing)},
        {{"--host", "0.0.0.0", "--certificate", missing, "--private-key", short_key},
         std::nullopt,
         fmt::format("error: cannot read the certificate {}: No such file or directory\n",
                     missing)},
    };
    for (const auto& c : cases) {
        auto options = ombrix_with(c.args);
        options.env["OMBRIX_ACCESS_KEY"] = c.environment_key;
        const auto result = run_to_end(options);
        EXPECT_EQ(result.code, 1) << c.error;
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.out, "");
    }
}

TEST(Program, StopsWhenTheLogFileCannotBeOpened) {
    const TempDir dir;
    const auto blocker = dir.path / "blocker";
    std::ofstream(blocker) << "a file where the directory should be";
    auto options = ombrix_with({"--log"});
    options.env["OMBRIX_CONFIG_DIR"] = blocker.string();

    auto result = run_to_end(options);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: could not open the log file: filesystem error: cannot create "
                          "directory: File exists [" + blocker.string() + "]\n");
}

TEST(Program, LogsToTheFileInTheConfigurationDirectory) {
    const TempDir dir;
    const auto directory = dir.path / "config";
    auto options = ombrix_with({"--log", "--host", "127.0.0.1", "--port", "0"});
    options.env["OMBRIX_CONFIG_DIR"] = directory.string();

    testing::ChildProcess child(options);
    const auto log_file = directory / "ombrix.log";
    ASSERT_TRUE(child.wait_for_text("Logging to " + log_file.string() + "\n", 10s)) << child.err();
    // The log opens before the signals are blocked, the server after: until then SIGINT would
    // kill the program.
    ASSERT_TRUE(child.wait_for_text("Listening on ", 30s)) << child.err();
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(10s), 0);
    EXPECT_EQ(std::filesystem::status(directory).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    std::ifstream file(log_file);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    EXPECT_NE(text.find("[info] Ombrix 1.0.0"), std::string::npos) << text;
}

TEST(Program, EndsTheWaitingPhaseOnSigterm) {
    testing::ChildProcess child(ombrix_with({"-v", "--host", "127.0.0.1", "--port", "0"}));
    // The server starts after the signals are blocked: until then SIGTERM would kill it.
    ASSERT_TRUE(child.wait_for_text("Listening on ", 30s)) << child.err();
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(10s), 0);
    EXPECT_NE(child.out().find("\nReceived SIGTERM, shutting down...\n"), std::string::npos)
        << child.out();
}

// A listening socket on a free loopback port, closed when the object goes.
class TakenPort {
public:
    // The zeroed address leaves the port at 0, which makes the system pick a free one; getsockname
    // then reads back which it was. The socket also listens, so the port is held for as long as
    // the object lives.
    TakenPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        if (::bind(socket_, generic, length) != 0 || ::listen(socket_, 1) != 0 ||
            ::getsockname(socket_, generic, &length) != 0) {
            throw std::runtime_error("could not hold a port for the test");
        }
        // The port arrives in network byte order and has to be turned round before it is printed.
        port_ = ntohs(address.sin_port);
    }
    ~TakenPort() { ::close(socket_); }
    // A copy would own the same descriptor and close it a second time.
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    std::string port() const { return std::to_string(port_); }

private:
    int socket_;
    std::uint16_t port_ = 0;
};

// Host-only mode and the window mode must both give up when the port is taken, not move quietly to
// another one.
TEST(Program, EndsWithCodeOneWhenThePortIsTakenInBothModes) {
    TakenPort taken;
    const auto error = "error: could not listen on 127.0.0.1:" + taken.port() +
                       " (is the port already in use?)\n";
    for (const auto& args : {std::vector<std::string>{"--host", "127.0.0.1", "--port", taken.port()},
                             std::vector<std::string>{"--port", taken.port()}}) {
        auto result = run_to_end(ombrix_with(args), 20s);
        EXPECT_EQ(result.code, 1) << args.size();
        // The error is searched for within the output, as log lines may stand around it.
        // "Listening on" must not appear, since it would announce an address that the program does
        // not serve.
        EXPECT_NE(result.err.find(error), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("Listening on"), std::string::npos) << result.out;
    }
}

TEST(Program, ServesThePageAtTheAddressItPrints) {
    testing::ChildProcess child(ombrix_with({"--host", "127.0.0.1", "--port", "0"}));
    const std::string running = "Ombrix is running at http://127.0.0.1:";
    ASSERT_TRUE(child.wait_for_text(running, 10s)) << child.err();
    ASSERT_TRUE(child.wait_for_text("/\n", 10s)) << child.out();
    const auto at = child.out().find(running) + running.size();
    const auto port = child.out().substr(at, child.out().find("/\n", at) - at);
    EXPECT_NE(child.out().find("Listening on http://127.0.0.1:" + port + "\n" + running + port +
                               "/\n"),
              std::string::npos)
        << child.out();
    const auto health = testing::http_get(static_cast<std::uint16_t>(std::stoi(port)),
                                          "/api/health", "127.0.0.1:" + port);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, R"({"status":"ok","version":"1.0.0"})");

    testing::PageOptions page_options;
    page_options.host = "localhost:" + port;
    testing::PageClient page(static_cast<std::uint16_t>(std::stoi(port)), page_options);
    // The greeting, in its order; a message the test waited for in vain reads as empty.
    const auto next = [&page] { return page.receive(10s).value_or(""); };
    EXPECT_NE(next().find(R"("mode":"host")"), std::string::npos);
    EXPECT_NE(next().find(R"("type":"devices")"), std::string::npos);
    for (const char* kind : {"update", "auth", "user", "rules", "games", "drawings", "job",
                             "results"}) {
        EXPECT_NE(next().find(fmt::format(R"("type":"{}")", kind)), std::string::npos) << kind;
    }
    EXPECT_NE(next().find(R"("type":"logs")"), std::string::npos);
    // Without a token no job can start; the refusal comes back to this page, perhaps after
    // what the program goes on to publish (a log line, the account's state).
    page.send(R"({"type":"start"})");
    std::string message = next();
    while (!message.empty() && message.find(R"("type":"error")") == std::string::npos) {
        message = next();
    }
    EXPECT_NE(message, "") << "no refusal of the start came";

    child.signal(SIGINT);
    EXPECT_EQ(child.wait(10s), 0);
    EXPECT_NE(child.out().find("\nReceived SIGINT, shutting down...\n"), std::string::npos);
}

// Only a set, non-empty value other than "0" forces the processor; otherwise the GPUs are
// looked for, and on a machine without one the processor takes over either way.
TEST(Program, ForceCpuDecidesWhetherTheGpusAreLookedFor) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {"", false}, {"0", false}, {"00", true}, {"1", true}, {"no", true}};
    for (const auto& [value, forced] : cases) {
        auto options = ombrix_with({"-v", "--host", "127.0.0.1", "--port", "0"});
        options.env["OMBRIX_FORCE_CPU"] = value;
        testing::ChildProcess child(options);
        // The devices come after the signals are blocked, so the signal ends the program.
        ASSERT_TRUE(child.wait_for_text("Device 0: ", 20s)) << child.err();
        child.signal(SIGINT);
        EXPECT_EQ(child.wait(10s), 0);
        const std::string log = child.out() + child.err();
        const auto has = [&log](const std::string& text) {
            return log.find(text) != std::string::npos;
        };
        const std::string what = value.value_or("unset");
        EXPECT_EQ(has("OMBRIX_FORCE_CPU is set: the CUDA devices are left alone"), forced) << what;
        EXPECT_EQ(has("CUDA is not available: ") ||
                      has("Number of CUDA-compatible devices: 0"),
                  !forced)
            << what << log;
        EXPECT_TRUE(has("No compatible NVIDIA GPU was found on this system.")) << what;
        EXPECT_TRUE(has("Device 0: ")) << what;
        // Each capability is a line of its own, not an escaped line break in the device's.
        EXPECT_TRUE(has("]   Physical Cores: ")) << what << log;
        EXPECT_FALSE(has("\\n  ")) << what << log;
    }
}

}  // namespace
}  // namespace ombrix
