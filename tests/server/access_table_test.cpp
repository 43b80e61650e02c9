// Every listening mode against requests with and without the access key or its cookie: a
// listener beyond loopback answers nothing without one, whatever address a request comes by,
// and a loopback listener asks nothing. Runs in a network namespace of its own
// (own_network), where 192.0.2.1 is an address of this machine that is not loopback.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ssl/context.hpp>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server/access_key.h"
#include "server/page_client.h"
#include "server/running_server.h"
#include "server/test_certificate.h"
#include "server/tls.h"
#include "support/log_recorder.h"

namespace ombrix::server {
namespace {

using namespace std::chrono_literals;
using testing::Peer;

// SetUp() stops the test unless this address can be bound, and the test certificate lists it as
// well, so the address own_network sets up, this constant and the certificate's names have to
// change together.
constexpr const char* kOwnAddress = "192.0.2.1";
const std::string kWithoutKey = "403 Forbidden\nOpen the address Ombrix printed when it started.\n";
const std::string kGivenKey = "given-by-a-script-0123456789abcdef";

// One way to start the server and what should follow from it. The hosts in `printed` are in the
// order of the printed lines, since the whole output is compared as one string.
struct Mode {
    std::string name;
    std::string listen;
    bool tls = false;
    std::string given_key;                // empty: the server makes one
    std::vector<std::string> reached_by;  // the addresses requests come by
    std::vector<std::string> printed;     // the hosts of the addresses printed at start
    bool asks_key() const { return listen != "127.0.0.1" && listen != "::1"; }
};

const Mode kModes[] = {
    {"loopback", "127.0.0.1", false, "", {"127.0.0.1"}, {"127.0.0.1"}},
    {"IPv6 loopback", "::1", false, "", {"::1"}, {"[::1]"}},
    {"loopback over TLS", "127.0.0.1", true, "", {"127.0.0.1"}, {"127.0.0.1"}},
    {"one address", kOwnAddress, false, "", {kOwnAddress}, {kOwnAddress}},
    {"one address, key given", kOwnAddress, false, kGivenKey, {kOwnAddress}, {kOwnAddress}},
    {"every IPv4 address",
     "0.0.0.0",
     false,
     "",
     {"127.0.0.1", kOwnAddress},
     {kOwnAddress, "127.0.0.1"}},
    {"every address", "::", false, "", {"::1", "127.0.0.1", kOwnAddress}, {kOwnAddress, "[::1]"}},
    {"every IPv4 address over TLS",
     "0.0.0.0",
     true,
     "",
     {"127.0.0.1", kOwnAddress},
     {kOwnAddress, "127.0.0.1"}},
};

// A route to try. `path` carries no query, because request_text() appends the credential's own and
// the redirect check compares Location with the bare path.
struct Kind {
    std::string label;
    std::string method;
    std::string path;
    bool websocket = false;
};

const Kind kKinds[] = {
    {"/", "GET", "/"},
    {"/app.js", "GET", "/app.js"},
    {"/missing.js", "GET", "/missing.js"},
    {"/api/health", "GET", "/api/health"},
    {"/api/devices", "GET", "/api/devices"},
    {"/api/state", "GET", "/api/state"},
    {"POST /", "POST", "/"},
    {"WebSocket", "GET", "/ws", true},
};

// What a request offers as proof. `query` includes its question mark and goes straight after the
// path, `cookie` is the whole value of the Cookie header, and an empty one is left out. Rows that
// should be refused leave `right` at false.
struct Credential {
    std::string label;
    std::string query;
    std::string cookie;
    bool right = false;
};

// Builds the rows from the true key, which must not be empty since its last digit is read and cut
// off. The cookie's name carries the port because browsers share cookies between all ports of a
// host.
std::vector<Credential> credentials(const std::string& key, std::uint16_t port) {
    const auto cookie = fmt::format("ombrix-key-{}=", port);
    auto changed = key;
    // The changed key always differs from the true one: a final '0' becomes '1' and anything else
    // becomes '0', so kGivenKey, ending in "def", ends in "de0".
    changed.back() = changed.back() == '0' ? '1' : '0';
    const auto other = make_access_key();
    return {
        {"nothing", "", ""},
        {"another key in the address", "?key=" + other, ""},
        {"the key with one digit changed", "?key=" + changed, ""},
        {"the key cut short", "?key=" + key.substr(0, key.size() - 1), ""},
        {"the key with a digit more", "?key=" + key + "0", ""},
        {"the key under another name", "?access_key=" + key, ""},
        {"another key in the cookie", "", cookie + other},
        {"the key in another port's cookie", "", fmt::format("ombrix-key-{}={}", port + 1, key)},
        {"the key in a cookie of another name", "", "key=" + key},
        {"the key in the address", "?key=" + key, "", true},
        {"the cookie", "", cookie + key, true},
        {"the cookie among others", "", "a=b; " + cookie + key + "; c=d", true},
    };
}

// The answer every request must get: without the right key or cookie a listener beyond
// loopback answers 403 to anything; otherwise each route answers as it does on loopback, but
// that a page opened with the key trades it for the cookie.
int expected_status(const Mode& mode, const Kind& kind, const Credential& credential) {
    // The refusal comes before any routing, so a stranger can't tell which paths exist: POST / and
    // /missing.js both give 403 without the key and 404 with its cookie.
    if (mode.asks_key() && !credential.right) return 403;
    if (kind.method != "GET") return 404;
    if (kind.websocket) return 101;
    // The redirect is decided before the file is looked up, so /missing.js gives 302 with the key
    // in the address but 404 with the cookie. API paths answer directly, and on loopback a key in
    // the query changes nothing.
    if (mode.asks_key() && !credential.query.empty() && !kind.path.starts_with("/api/")) {
        return 302;
    }
    return kind.path == "/missing.js" ? 404 : 200;
}

std::string request_text(const Peer& peer, const Kind& kind, const Credential& credential) {
    const auto host = testing::host_header(peer);
    auto text = fmt::format("{} {}{} HTTP/1.1\r\nHost: {}\r\n", kind.method, kind.path,
                            credential.query, host);
    if (!credential.cookie.empty()) text += "Cookie: " + credential.cookie + "\r\n";
    if (kind.websocket) {
        // The origin has to have the scheme of the connection, as origin_allowed() refuses an http
        // origin over TLS; a fixed scheme would make the WebSocket column fail for the wrong
        // reason.
        text += fmt::format(
            "Origin: {}://{}\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
            peer.tls ? "https" : "http", host);
    } else {
        text += "Connection: close\r\n";
    }
    if (kind.method == "POST") text += "Content-Length: 0\r\n";
    return text + "\r\n";
}

// What the server itself wrote, without the log lines that tests also send to stdout.
std::string own_lines(const std::string& output) {
    // Lines starting with "[" are taken for log lines. The address lines start with words, so a
    // bracketed IPv6 host inside one doesn't drop it.
    std::string own;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("[")) own += line + "\n";
    }
    return own;
}

// Whether `address` is one of this machine's, as it is only inside own_network.
bool is_local_address(const char* address) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one and a port in use can't make the bind
    // fail; what is left to decide it is whether the address belongs to this machine.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    inet_pton(AF_INET, address, &where.sin_addr);
    const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    ::close(probe);
    return bound;
}

class AccessTable : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp() keeps the test body from running, so a run outside
        // own_network ends with this message instead of a server that can't listen.
        ASSERT_TRUE(is_local_address(kOwnAddress))
            << kOwnAddress << " is no address of this machine: run this test through "
            << "own_network, which makes a network namespace where it is";
        client_tls_.load_verify_file(certificate_.ca_file());
        server_tls_ =
            load_tls_context(certificate_.certificate_file(), certificate_.private_key_file());
    }

    // Has to cover every address in `reached_by` of a TLS mode, since the client checks the
    // certificate against the address it connects to.
    testing::TestCertificate certificate_{{"IP:127.0.0.1", "IP:::1", "IP:192.0.2.1"}};
    boost::asio::ssl::context client_tls_{boost::asio::ssl::context::tls_client};
    std::shared_ptr<boost::asio::ssl::context> server_tls_;
};

// Each mode gets a fresh server, whose output supplies the key; then every credential is tried on
// every route through every address. The statuses are also gathered into a table, printed at the
// end for a person to read.
TEST_F(AccessTable, NothingPassesWithoutTheKeyBeyondLoopback) {
    std::string table;
    for (const auto& mode : kModes) {
        SCOPED_TRACE(mode.name);
        auto config = testing::test_config();
        config.host = mode.listen;
        config.access_key = mode.given_key;
        if (mode.tls) config.tls = server_tls_;
        // Must exist before the server starts, because the warning checked below is expected from
        // the start itself.
        testing::LogRecorder log;
        ::testing::internal::CaptureStdout();
        auto running = std::make_unique<testing::RunningServer>(config);
        const auto printed = own_lines(::testing::internal::GetCapturedStdout());
        const auto port = running->port();

        // The key is taken from the address printed, as a user takes it.
        const auto key_at = printed.find("?key=");
        // Skips the five characters of "?key=" and reads to the end of that line. Without the
        // marker the key is empty, which is right only for a loopback mode.
        const auto key = key_at == std::string::npos
                             ? std::string()
                             : printed.substr(key_at + 5, printed.find('\n', key_at) - key_at - 5);
        EXPECT_EQ(!key.empty(), mode.asks_key()) << printed;
        // A key given in the config is not printed: an ellipsis stands in its place. `key` then
        // holds that ellipsis, so it still shows that a key is asked, but the real one has to come
        // from the mode.
        const auto shown_key = mode.given_key.empty() ? key : "…";
        const auto scheme = mode.tls ? "https" : "http";
        auto expected_printed = fmt::format(
            "Listening on {}://{}:{}\n", scheme,
            mode.listen.find(':') != std::string::npos ? "[" + mode.listen + "]" : mode.listen,
            port);
        for (const auto& host : mode.printed) {
            expected_printed += fmt::format("Ombrix is running at {}://{}:{}/{}\n", scheme, host,
                                            port, key.empty() ? "" : "?key=" + shown_key);
        }
        EXPECT_EQ(printed, expected_printed);
        const auto right_key = mode.given_key.empty() ? key : mode.given_key;
        if (mode.asks_key()) {
            EXPECT_EQ(access_key_problem(right_key), "") << right_key;
        }
        const bool warned = !log.texts(spdlog::level::warn).empty();
        EXPECT_EQ(warned, mode.asks_key() && !mode.tls)
            << "the warning that the key is in the clear";

        // A loopback server prints no key, so one is made up here: credentials() can't work from
        // an empty string, and the rows should change nothing there.
        const auto rows = credentials(mode.asks_key() ? right_key : make_access_key(), port);
        table += fmt::format("\n{} ({}{}), answers by request:\n{:<38}", mode.name, scheme,
                             mode.asks_key() ? ", asks the key" : "", "");
        for (const auto& kind : kKinds) table += fmt::format(" {:>12}", kind.label);
        for (const auto& address : mode.reached_by) {
            const Peer peer{
                .address = address, .port = port, .tls = mode.tls ? &client_tls_ : nullptr};
            table += "\n  by " + address;
            for (const auto& credential : rows) {
                table += fmt::format("\n    {:<34}", credential.label);
                for (const auto& kind : kKinds) {
                    SCOPED_TRACE(address + ", " + kind.label + ", " + credential.label);
                    const auto reply =
                        testing::http_exchange(peer, request_text(peer, kind, credential));
                    // Fatal, because the lines below read the reply. It leaves the whole test, so
                    // the table isn't printed then.
                    ASSERT_TRUE(reply);
                    const int wanted = expected_status(mode, kind, credential);
                    table += fmt::format(" {:>12}", reply->status);
                    EXPECT_EQ(reply->status, wanted);
                    if (wanted == 403) {
                        EXPECT_EQ(reply->body, kWithoutKey);
                        EXPECT_EQ(reply->set_cookie, "");
                    }
                    // Location is the path without its query, so the key leaves the address bar,
                    // and the cookie must carry that same key. Secure is expected over TLS alone,
                    // since browsers don't send such a cookie over plain HTTP.
                    if (wanted == 302) {
                        EXPECT_EQ(reply->location, kind.path);
                        EXPECT_EQ(reply->set_cookie,
                                  fmt::format("ombrix-key-{}={}; Path=/; HttpOnly; "
                                              "SameSite=Strict{}",
                                              port, right_key, mode.tls ? "; Secure" : ""));
                    }
                }
            }
            // A page with the cookie works as on loopback.
            testing::PageOptions with_cookie;
            // On loopback right_key is empty and so is the cookie's value, which must not matter
            // there.
            with_cookie.cookie = fmt::format("ombrix-key-{}={}", port, right_key);
            testing::PageClient page(peer, with_cookie);
            EXPECT_NE(page.receive(5s)->find(R"("type":"hello")"), std::string::npos);
        }
        EXPECT_TRUE(running->stop());
    }
    std::cout << table << "\n";
}

}  // namespace
}  // namespace ombrix::server
