// The local server with real clients on loopback: routes, headers, address checks, the
// page channel and the run/stop rules.

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/assets.h"
#include "server/page_client.h"
#include "server/running_server.h"

namespace ombrix::server {
namespace {

using namespace std::chrono_literals;
using testing::http_exchange;
using testing::http_get;
using testing::PageClient;
using testing::PageOptions;
using testing::RunningServer;
using testing::test_config;

// Starts a real server for a test and drives it over loopback sockets, comparing bodies, messages
// and frames as exact text. Most tests adjust a Config, give it to RunningServer, whose
// constructor returns once a port is bound, and then connect PageClient or raw HTTP to that port.
// A page first receives the opening messages, so a test reads those before it looks at later ones.
// Tests of run and its console output use Server directly and request the stop beforehand, so that
// run returns on the test's own thread. Unless a shorter wait is given, a receive waits up to this
// limit.
constexpr auto kWait = 5s;
// The version and mode repeat what test_config sets, so the two change together. The comparison is
// textual: the order of the keys counts too.
const std::string kHello = R"({"type":"hello","name":"ombrix","version":"1.0.0","mode":"host"})";
const std::string kWrongAddress =
    "403 Forbidden\nOmbrix does not answer under this address. Open the address it printed "
    "when it started.\n";
const std::string kWrongOrigin =
    "403 Forbidden\nThis connection does not come from the Ombrix page.\n";
const std::string kNotFound = "404 Not Found\n";
// Expected for text that is no JSON, for an object whose "type" is not a string and for an array;
// compared as text, key order included.
const std::string kNoType =
    R"({"message":"expected a JSON object with a \"type\"","type":"error"})";

// Fills the two optional sources of the opening sequence. A page receives greeting and backlog,
// while /api/state holds the greeting without the backlog, so the tests can tell the two apart.
Config config_with_state() {
    auto config = test_config();
    config.greeting = [] {
        return std::vector<std::string>{R"({"type":"auth"})", R"({"type":"user"})"};
    };
    config.backlog = [] { return std::string(R"({"entries":[],"type":"logs"})"); };
    return config;
}

// The Host value that matches the address the clients connect to. The configured port is 0, so the
// real number exists only once the server has bound it.
std::string host_of(const RunningServer& server) {
    return "127.0.0.1:" + std::to_string(server.port());
}

// The origin stays empty and therefore follows the host, so a page made with this is consistent
// under its other name.
PageOptions with_host(std::string host) {
    PageOptions options;
    options.host = std::move(host);
    return options;
}

// Leaves the host at the peer's own address and port, so that the origin alone differs from what
// the server expects.
PageOptions with_origin(std::string origin) {
    PageOptions options;
    options.origin = std::move(origin);
    return options;
}

// Captures warnings logged while it lives.
class WarningLog {
  public:
    // The ring keeps the latest 64 entries. No level is set on the sink, so it takes whatever the
    // default logger lets through, and a test comparing all lines also fails on an extra message
    // of another level. The bare "%v" pattern drops time and level, which would make exact
    // comparison impossible.
    WarningLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
        sink_->set_pattern("%v");
        spdlog::default_logger()->sinks().push_back(sink_);
    }
    // The default logger outlives the test, so the sink has to be taken out again or it would go
    // on collecting from later tests. Removal is by pointer and leaves the other sinks in place.
    ~WarningLog() {
        auto& sinks = spdlog::default_logger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    std::vector<std::string> lines() const {
        auto lines = sink_->last_formatted();
        // The formatter ends each entry with a newline. For "abc\n" the last other character is at
        // 2, so erasing starts at 3; for an entry of newlines alone npos + 1 wraps to 0 and the
        // line becomes empty.
        for (auto& line : lines) line.erase(line.find_last_not_of('\n') + 1);
        return lines;
    }

  private:
    // Shared with the logger; the same pointer is what the destructor looks for.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// One request and the answer expected for it. The body is not listed: for 404 and 403 it follows
// from the status, and the bodies of successful answers are compared in the next test.
struct RouteCase {
    // Method and target alone; the loop appends the HTTP version and the headers.
    const char* request_line;
    // Sends a host name the server does not serve in place of its own address.
    bool foreign_host;
    int status;
    const char* content_type;
    // Empty for the refusals, which are expected to carry no caching rule.
    const char* cache_control;
};

TEST(ServerHttp, AnswersEachRouteWithItsHeaders) {
    RunningServer running(config_with_state());
    const auto json = "application/json; charset=utf-8";
    const auto text = "text/plain; charset=utf-8";
    // A query does not change the route, and a target is not decoded: "%69" stands for "i", yet
    // "/%69ndex.html" is not found. The final rows fix the order of the checks: "POST /" gives 404
    // under the right host but 403 under a foreign one, so the address is judged before the route.
    const RouteCase cases[] = {
        {"GET /api/health", false, 200, json, "no-store"},
        {"GET /api/devices", false, 200, json, "no-store"},
        {"GET /api/state?x=1", false, 200, json, "no-store"},
        {"GET /", false, 200, "text/html; charset=utf-8", "no-cache"},
        {"GET /?page=2", false, 200, "text/html; charset=utf-8", "no-cache"},
        {"GET /app.js", false, 200, "text/javascript; charset=utf-8", "no-cache"},
        {"GET /brand/ombrix-mark-light.ico", false, 200, "image/x-icon", "no-cache"},
        {"GET /vendor/vue.LICENSE.txt", false, 200, text, "no-cache"},
        {"GET /missing.js", false, 404, text, ""},
        {"GET /ws", false, 404, text, ""},
        {"GET /components/", false, 404, text, ""},
        {"GET /../index.html", false, 404, text, ""},
        {"GET /%69ndex.html", false, 404, text, ""},
        {"GET /api/health/", false, 404, text, ""},
        {"POST /", false, 404, text, ""},
        {"HEAD /", false, 404, text, ""},
        {"DELETE /api/state", false, 404, text, ""},
        {"GET /api/health", true, 403, text, ""},
        {"GET /", true, 403, text, ""},
        {"POST /", true, 403, text, ""},
    };
    for (const auto& c : cases) {
        const auto host = c.foreign_host ? std::string("evil.example:6334") : host_of(running);
        // The explicit zero length tells the server that no body follows, which matters for the
        // POST rows.
        const auto reply = http_exchange(running.port(), std::string(c.request_line) +
                                                             " HTTP/1.1\r\nHost: " + host +
                                                             "\r\nContent-Length: 0\r\n\r\n");
        ASSERT_TRUE(reply) << c.request_line;
        EXPECT_EQ(reply->status, c.status) << c.request_line;
        EXPECT_EQ(reply->content_type, c.content_type) << c.request_line;
        EXPECT_EQ(reply->cache_control, c.cache_control) << c.request_line;
        // No other site may show any of it in a frame.
        EXPECT_NE(reply->head.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos)
            << c.request_line;
        // The line breaks on both sides make the search match a complete header line, not part of
        // a longer value.
        EXPECT_NE(reply->head.find("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"),
                  std::string::npos)
            << c.request_line;
        if (c.status == 404) {
            EXPECT_EQ(reply->body, kNotFound) << c.request_line;
        } else if (c.status == 403) {
            EXPECT_EQ(reply->body, kWrongAddress) << c.request_line;
        }
    }
}

TEST(ServerHttp, ServesTheDocumentsAndFilesExactly) {
    RunningServer running(config_with_state());
    const auto host = host_of(running);
    EXPECT_EQ(http_get(running.port(), "/api/health", host)->body,
              R"({"status":"ok","version":"1.0.0"})");
    EXPECT_EQ(http_get(running.port(), "/api/devices", host)->body, test_config().devices);
    // The state is one JSON array of the opening messages in the order a page receives them:
    // hello, devices, then the greeting entries. The backlog is configured here too but does not
    // appear.
    EXPECT_EQ(http_get(running.port(), "/api/state", host)->body,
              "[" + kHello + "," + test_config().devices + R"(,{"type":"auth"},{"type":"user"}])");
    // Compared with the server's own asset lookup, so editing the page does not require editing
    // this test.
    EXPECT_EQ(http_get(running.port(), "/", host)->body, web::find("/index.html")->bytes);
    EXPECT_EQ(http_get(running.port(), "/vendor/vue.global.prod.js", host)->body,
              web::find("/vendor/vue.global.prod.js")->bytes);
}

TEST(ServerHttp, RefusesRequestsWithoutAnAllowedHost) {
    RunningServer running;
    // In turn: no Host header at all, an unknown name, a port that is not a number, and a name
    // that merely begins with an allowed one. The last would pass if the check compared prefixes.
    for (const char* host : {"", "evil.example", "127.0.0.1:63a4", "localhost.evil.example"}) {
        const auto reply = http_get(running.port(), "/api/health", host);
        ASSERT_TRUE(reply) << host;
        EXPECT_EQ(reply->status, 403) << host;
        EXPECT_EQ(reply->body, kWrongAddress) << host;
    }
    // Letter case does not matter, the port may be left out, and a given port need not be the one
    // the server listens on: "LOCALHOST:1" is accepted.
    for (const char* host : {"localhost", "LOCALHOST:1", "[::1]:6334", "127.0.0.1"}) {
        EXPECT_EQ(http_get(running.port(), "/api/health", host)->status, 200) << host;
    }
    // HTTP/1.0 has no Host header at all.
    const auto old = http_exchange(running.port(), "GET /api/health HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 403);
}

// A page whose DNS name an attacker points at this computer sends its own name as Host and
// its own origin; on every address only IP addresses, loopback names and the names the user
// allowed are served.
TEST(ServerHttp, OnEveryAddressRefusesARebindingPage) {
    auto config = config_with_state();
    config.host = "0.0.0.0";
    config.allowed_hosts = {"ombrix.lan"};
    // With the key, so that only the address is refused.
    config.access_key = std::string(32, 'k');
    RunningServer running(config);
    const auto port = ":" + std::to_string(running.port());
    const auto document = "/api/state?key=" + config.access_key;
    PageOptions keyed;
    keyed.target = "/ws?key=" + config.access_key;
    // The second name begins with the allowed "ombrix.lan" and the third is its ending, so a
    // prefix or suffix comparison would let one of them through. The name has to match as a whole.
    for (const auto& name : {"rebind.attacker.example", "ombrix.lan.attacker.example", "lan"}) {
        const auto host = name + port;
        const auto reply = http_get(running.port(), document, host);
        ASSERT_TRUE(reply) << host;
        EXPECT_EQ(reply->status, 403) << host;
        EXPECT_EQ(reply->body, kWrongAddress) << host;
        // The origin is left empty and follows this host, so host and origin agree with each other
        // as they would in a browser; the refusal has to come from the name itself.
        keyed.host = host;
        EXPECT_THROW(PageClient(running.port(), keyed), std::runtime_error) << host;
    }
    EXPECT_EQ(running.server().client_count(), 0u);
    for (const auto& name : {"127.0.0.1", "localhost", "[::1]", "192.0.2.7", "OMBRIX.lan"}) {
        const auto host = name + port;
        EXPECT_EQ(http_get(running.port(), document, host)->status, 200) << host;
        keyed.host = host;
        PageClient page(running.port(), keyed);
        EXPECT_EQ(page.receive(kWait), kHello) << host;
    }
}

// Behind a proxy that reads the last Host, a second one would pass the check of the first.
TEST(ServerHttp, RefusesARequestWithTwoHosts) {
    RunningServer running;
    const auto host = host_of(running);
    // Makes the /ws request a complete upgrade with a matching origin, so that nothing but the
    // doubled Host can be the reason for refusing it.
    const auto upgrade_lines =
        "Origin: http://" + host +
        "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    for (const auto& target : {"/api/state", "/ws"}) {
        // The first row spells out its type because the element type of the list is deduced from
        // it; the other two rows are converted to it. Both orders are tried, and a repeated but
        // identical host is refused as well.
        for (const auto& [first, second] : {std::pair<std::string, std::string>{host, "evil.example"},
                                            {"evil.example", host},
                                            {host, host}}) {
            const auto reply = http_exchange(
                running.port(), "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + first +
                                    "\r\nHost: " + second + "\r\n" +
                                    (target == std::string("/ws") ? upgrade_lines : "") + "\r\n");
            ASSERT_TRUE(reply) << target << " " << first << " " << second;
            // With the foreign name first the answer is still 400 and not 403, so the hosts are
            // counted before the address is judged.
            EXPECT_EQ(reply->status, 400) << target << " " << first << " " << second;
            EXPECT_EQ(reply->body, "400 Bad Request\nA request must name exactly one host.\n");
        }
    }
    EXPECT_EQ(running.server().client_count(), 0u);
}

TEST(ServerHttp, KeepsAConnectionAliveAcrossRequests) {
    RunningServer running;
    const auto host = host_of(running);
    const auto request = "GET /api/health HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    // Asks for the connection to be closed, so the read below ends with the third answer instead
    // of waiting for its timeout.
    const auto last = "GET /missing HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    // All three requests go out in one write. The first two carry no Connection header, which in
    // HTTP/1.1 means the connection stays open.
    const auto received = testing::raw_exchange(running.port(), request + request + last, 5s);
    EXPECT_NE(received.find("404 Not Found\n"), std::string::npos) << received;
    std::size_t answers = 0;
    // Counts status lines. Searching from at + 1 moves past the match just found, and neither body
    // contains "HTTP/1.1 ".
    for (auto at = received.find("HTTP/1.1 "); at != std::string::npos;
         at = received.find("HTTP/1.1 ", at + 1)) {
        ++answers;
    }
    EXPECT_EQ(answers, 3u) << received;
}

TEST(ServerWebSocket, OpensWithHelloDevicesGreetingAndBacklogThenEvents) {
    RunningServer running(config_with_state());
    PageClient page(running.port());
    const std::vector<std::string> expected = {kHello, test_config().devices, R"({"type":"auth"})",
                                               R"({"type":"user"})",
                                               R"({"entries":[],"type":"logs"})"};
    for (const auto& message : expected) EXPECT_EQ(page.receive(kWait), message);
    // An event goes to connected pages, so the page must be counted before publishing.
    ASSERT_TRUE(running.wait_for_clients(1));
    running.server().publish(R"({"type":"job"})");
    EXPECT_EQ(page.receive(kWait), R"({"type":"job"})");
}

TEST(ServerWebSocket, OpenSequenceLeavesOutWhatIsNotConfigured) {
    auto config = test_config();
    // test_config sets neither greeting nor backlog, so with the devices emptied hello is all that
    // is left of the opening sequence.
    config.devices.clear();
    RunningServer running(std::move(config));
    PageClient page(running.port());
    EXPECT_EQ(page.receive(kWait), kHello);
    ASSERT_TRUE(running.wait_for_clients(1));
    running.server().publish("after");
    // Arriving directly after hello, this also proves that no empty message was sent in place of
    // the omitted parts.
    EXPECT_EQ(page.receive(kWait), "after");
}

TEST(ServerWebSocket, PublishesToEveryPageAndCountsThem) {
    RunningServer running;
    // Held by pointer so that it can be destroyed while the second page stays connected.
    auto first = std::make_unique<PageClient>(running.port());
    PageClient second(running.port(), with_host("localhost:" + std::to_string(running.port())));
    ASSERT_TRUE(running.wait_for_clients(2));
    // Published before either page has read anything: the events must queue behind the opening
    // messages and keep their order.
    running.server().publish("one");
    running.server().publish("two");
    for (auto* page : {first.get(), &second}) {
        EXPECT_EQ(page->receive(kWait), kHello);
        EXPECT_EQ(page->receive(kWait), test_config().devices);
        EXPECT_EQ(page->receive(kWait), "one");
        EXPECT_EQ(page->receive(kWait), "two");
    }
    first->close();
    first.reset();
    // The wait is for an exact count, so it succeeds once the closed page has been dropped and the
    // other is still there.
    EXPECT_TRUE(running.wait_for_clients(1));
}

TEST(ServerWebSocket, AnswersCommandsToTheSenderOnly) {
    auto config = test_config();
    // Declared before the server, so both outlive it: the handler refers to them and runs while
    // the test thread goes on, hence the lock.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> calls;
    config.on_command = [&](std::string_view type, std::string_view text) {
        std::lock_guard lock(mutex);
        calls.emplace_back(type, text);
        // An empty result means no answer; other text is returned to the sender as an error. The
        // byte \xff is not valid UTF-8 and has to come out as the replacement character, or the
        // answer would not be valid JSON.
        return type == "start" ? std::string() : std::string("no such command \xff");
    };
    RunningServer running(std::move(config));
    PageClient sender(running.port());
    PageClient other(running.port());
    // Takes hello and devices off both pages, so that whatever arrives later is an answer to a
    // command.
    for (auto* page : {&sender, &other}) {
        page->receive(kWait);
        page->receive(kWait);
    }
    sender.send("not json");
    EXPECT_EQ(sender.receive(kWait), kNoType);
    sender.send(R"({"type":5})");
    EXPECT_EQ(sender.receive(kWait), kNoType);
    sender.send(R"(["type"])", true);
    EXPECT_EQ(sender.receive(kWait), kNoType);
    // Gets no answer, so the next message the sender receives belongs to the command after it.
    // That one is sent as a binary message and is handled like text.
    sender.send(R"({"type":"start","seed":1})");
    sender.send(R"({"type":"frobnicate"})", true);
    EXPECT_EQ(sender.receive(kWait), R"({"message":"no such command �","type":"error"})");
    // Silence can only be shown by waiting, so the wait is kept short.
    EXPECT_EQ(other.receive(200ms), std::nullopt);
    std::lock_guard lock(mutex);
    // Five messages were sent, but the three without a usable type must not reach the handler.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0],
              (std::pair<std::string, std::string>{"start", R"({"type":"start","seed":1})"}));
    EXPECT_EQ(calls[1].first, "frobnicate");
}

TEST(ServerWebSocket, RefusesDeepNestingBeforeParsing) {
    auto config = test_config();
    std::atomic<int> calls{0};
    config.on_command = [&](std::string_view, std::string_view) {
        ++calls;
        return std::string();
    };
    RunningServer running(std::move(config));
    PageClient page(running.port());
    page.receive(kWait);
    page.receive(kWait);
    // 19 characters before the brackets, 60,000 brackets and the closing brace make 60,020 bytes,
    // below the 65,536 allowed for a message. The depth is therefore what gets it refused, not the
    // size.
    const std::string deep = R"({"type":"ping","x":)" + std::string(30'000, '[') +
                             std::string(30'000, ']') + "}";
    // The second text never closes its brackets and so is not valid JSON, yet it gets the nesting
    // answer and not the one for malformed input: depth is judged first.
    for (const std::string& text : {deep, std::string(60'000, '[')}) {
        page.send(text);
        EXPECT_EQ(page.receive(kWait),
                  R"({"message":"the message is nested too deeply","type":"error"})");
    }
    page.send(R"({"type":"ping","x":[[1]]})");
    page.send(R"({"type":"ping"})");
    // The handler returns an empty string, so no answer is due. The wait also gives the server
    // time to handle both messages before the count is read.
    EXPECT_EQ(page.receive(200ms), std::nullopt);
    // Just the two shallow messages; the deeply nested ones were refused without calling the
    // handler.
    EXPECT_EQ(calls.load(), 2);
}

TEST(ServerWebSocket, WithoutAHandlerEveryTypeIsUnknown) {
    RunningServer running;
    PageClient page(running.port());
    page.receive(kWait);
    page.receive(kWait);
    page.send(R"({"type":"start"})");
    EXPECT_EQ(page.receive(kWait),
              R"({"message":"unknown message type \"start\"","type":"error"})");
}

TEST(ServerWebSocket, ClosesAPageWhoseMessageIsTooLarge) {
    RunningServer running;
    PageClient page(running.port());
    page.receive(kWait);
    page.receive(kWait);
    page.send(std::string(65536, ' '));  // the largest allowed: blank is not JSON
    EXPECT_EQ(page.receive(kWait), kNoType);
    page.send(std::string(65537, ' '));
    // A receive comes back empty on a timeout as well as on a close, so the checks below are
    // needed to tell which it was. Code 1009 is the WebSocket code for a message that is too big.
    EXPECT_EQ(page.receive(kWait), std::nullopt);
    EXPECT_TRUE(page.closed());
    EXPECT_EQ(page.close_code(), 1009);
    EXPECT_TRUE(running.wait_for_clients(0));
}

TEST(ServerWebSocket, InflatesCompressedCommandsWhenTheClientAsks) {
    RunningServer running;
    PageOptions deflate;
    deflate.offer_deflate = true;
    PageClient page(running.port(), deflate);
    EXPECT_EQ(page.receive(kWait), kHello);
    page.receive(kWait);
    // Repeated letters compress well, and the inflated 20,000 bytes are within the message limit.
    // The text is not JSON, so the usual error shows that the message was taken in and the
    // connection still works.
    page.send(std::string(20000, 'x'));
    EXPECT_EQ(page.receive(kWait), kNoType);
}

TEST(ServerWebSocket, AgreesDeflateButSendsWholeUncompressedTextFrames) {
    RunningServer running;
    const auto host = host_of(running);
    // Uses raw bytes because PageClient returns finished messages and would hide the frame header
    // examined below.
    const auto received = testing::raw_exchange(
        running.port(),
        "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
            "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Protocol: ombrix, other\r\n"
            "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n\r\n",
        1s);
    const auto end_of_head = received.find("\r\n\r\n");
    ASSERT_NE(end_of_head, std::string::npos) << received;
    // Ends before the last header's own line break. The searches below that include "\r\n"
    // therefore need another header to follow the one they look for.
    const auto head = received.substr(0, end_of_head);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
    // The value is computed from the fixed key in the request, so the two have to change together.
    EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
    EXPECT_NE(head.find("Sec-WebSocket-Protocol: ombrix\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("permessage-deflate"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << head;
    const auto frames = received.substr(end_of_head + 4);
    ASSERT_GE(frames.size(), 2 + kHello.size());
    // 0x80 marks the final frame and 0x01 text. A compressed message would also set 0x40 and give
    // 0xC1.
    EXPECT_EQ(static_cast<unsigned char>(frames[0]), 0x81);  // FIN, no RSV1, text
    // Hello is 64 bytes long. Up to 125 the length fits in this single byte and the text starts at
    // offset 2; a longer hello would need the extended length form and different offsets. The
    // clear top bit also shows that the frame is not masked.
    EXPECT_EQ(static_cast<unsigned char>(frames[1]), kHello.size());
    EXPECT_EQ(frames.substr(2, kHello.size()), kHello);
}

TEST(ServerWebSocket, RefusesForeignHostsAndOrigins) {
    RunningServer running;
    const auto host = host_of(running);
    // The origin is passed as a whole header line with its line break, so an empty string leaves
    // the header out entirely.
    const auto upgrade = [&](const std::string& host_header, const std::string& origin_line) {
        return http_exchange(running.port(),
                             "GET /ws HTTP/1.1\r\nHost: " + host_header + "\r\n" + origin_line +
                                 "Connection: Upgrade\r\nUpgrade: websocket\r\n"
                                 "Sec-WebSocket-Version: 13\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    };
    WarningLog log;
    // Host and origin agree here, and the answer is the one for a wrong address: the host is
    // judged before the origin. The log is already listening, and the list compared below has no
    // entry for this request.
    const auto foreign_host = upgrade("evil.example", "Origin: http://evil.example\r\n");
    ASSERT_TRUE(foreign_host);
    EXPECT_EQ(foreign_host->status, 403);
    EXPECT_EQ(foreign_host->body, kWrongAddress);
    const std::string long_origin = "http://" + std::string(200, 'x');
    // A near match is not enough: the right address under https and localhost without the port are
    // both refused, as are an absent origin and the literal "null".
    const std::vector<std::string> origin_lines = {
        "", "Origin: https://" + host + "\r\n", "Origin: http://localhost\r\n", "Origin: null\r\n",
        "Origin: " + long_origin + "\r\n"};
    for (const auto& origin_line : origin_lines) {
        const auto reply = upgrade(host, origin_line);
        ASSERT_TRUE(reply) << origin_line;
        EXPECT_EQ(reply->status, 403) << origin_line;
        EXPECT_EQ(reply->body, kWrongOrigin) << origin_line;
        EXPECT_EQ(reply->content_type, "text/plain; charset=utf-8");
    }
    // Read before the PageClient attempt below, whose refusal could add another line.
    const auto lines = log.lines();
    const auto refused = "Refused a connection to the interface from another origin: ";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         std::string(refused) + "\"\"",
                         std::string(refused) + "\"https://" + host + "\"",
                         std::string(refused) + "\"http://localhost\"",
                         std::string(refused) + "\"null\"",
                         std::string(refused) + "\"" + long_origin.substr(0, 120) + "...\"",
                     }));
    EXPECT_THROW(PageClient(running.port(), with_origin("http://evil.example")),
                 std::runtime_error);
    EXPECT_EQ(running.server().client_count(), 0u);
}

TEST(ServerLifecycle, StopEndsEveryPageWithGoingAway) {
    RunningServer running;
    PageClient page(running.port());
    ASSERT_TRUE(running.wait_for_clients(1));
    // Stops and joins here so that the result of run can be checked. The destructor calls stop
    // again, which then finds no thread to join.
    EXPECT_TRUE(running.stop());
    EXPECT_EQ(running.server().client_count(), 0u);
    // The opening messages may still be waiting to be read; the close comes after them, so they
    // are drained before its code and reason are checked.
    while (page.receive(kWait)) {
    }
    EXPECT_TRUE(page.closed());
    EXPECT_EQ(page.close_code(), 1001);
    EXPECT_EQ(page.close_reason(), "server shutting down");
}

TEST(ServerLifecycle, StopIsPromptEvenWithAPageThatNeverReads) {
    RunningServer running;
    PageOptions stalled;
    stalled.receive_buffer = 4096;
    PageClient silent(running.port(), stalled);
    ASSERT_TRUE(running.wait_for_clients(1));
    // About 3.1 MiB in total, sent towards a page with a 4 KiB receive buffer that reads nothing,
    // so that output is still pending when the stop arrives.
    for (int i = 0; i < 200; ++i) running.server().publish(std::string(16384, 'x'));
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(running.stop());
    // A stop that waited for the page to read would sit out its two minutes of idle time-out;
    // the close's own grace is a second.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s);
}

TEST(ServerLifecycle, PublishAndStopBeforeRun) {
    Server server(test_config());
    server.publish("nobody listens yet");
    EXPECT_EQ(server.bound_port(), std::nullopt);
    // A stop requested before run is remembered, and asking twice does no harm: run still binds
    // and prints its address, then returns true.
    server.request_stop();
    server.request_stop();
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(server.run());
    const auto out = ::testing::internal::GetCapturedStdout();
    // The port stays known after run has returned; the expected output below is built from it.
    ASSERT_TRUE(server.bound_port());
    EXPECT_NE(*server.bound_port(), 0);
    // In host mode the address to open follows.
    const auto address = "127.0.0.1:" + std::to_string(*server.bound_port());
    EXPECT_EQ(out, "Listening on http://" + address + "\nOmbrix is running at http://" + address +
                       "/\n");
    // Publishing is accepted in each phase, before run and after its end, and has no effect
    // without pages.
    server.publish("after the end");

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(server.run());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "error: Server::run() may only be called once\n");
}

TEST(ServerLifecycle, APortCannotBeSharedAndAFailedListenMayBeRetried) {
    RunningServer first;
    auto config = test_config();
    // Takes the port the first server really bound, which makes the conflict certain.
    config.port = first.port();
    Server second(config);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(second.run());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "error: could not listen on 127.0.0.1:" + std::to_string(first.port()) +
                  " (is the port already in use?)\n");
    EXPECT_EQ(second.bound_port(), std::nullopt);
    // The failed listen left the server idle: once the port is free it can still run.
    EXPECT_TRUE(first.stop());
    // Requested before the retry so that run returns by itself after binding, without a second
    // thread.
    second.request_stop();
    EXPECT_TRUE(second.run());
    EXPECT_EQ(second.bound_port(), config.port);
}

// The app window opens the page itself: nothing more is printed.
TEST(ServerLifecycle, ListensOnIpv6WithBracketsInItsAddress) {
    auto config = test_config();
    // Configured without brackets; the server has to add them when it prints the address, or the
    // port could not be told from the last group.
    config.host = "::1";
    config.mode = "webview";
    Server server(config);
    server.request_stop();
    ::testing::internal::CaptureStdout();
    // Must hold before going on, because the expected text dereferences the bound port.
    ASSERT_TRUE(server.run());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Listening on http://[::1]:" + std::to_string(*server.bound_port()) + "\n");
}

}  // namespace
}  // namespace ombrix::server
