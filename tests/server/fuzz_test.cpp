// A bounded fuzz of the server's two entries, HTTP requests and WebSocket frames: random
// mutations of valid input and known troublemakers, each on a fresh connection. The server
// must neither crash nor leak (AddressSanitizer watches) and must still answer afterwards.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "server/page_client.h"
#include "server/running_server.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kCasesPerEntry = 400;
// The most one connection may take. raw_exchange returns earlier when the server closes, so only a
// case that leaves the server waiting uses up the time.
constexpr auto kCaseTimeout = 2s;

// Source of the random cases. It draws from one generator in call order, so with the same seed and
// standard library a failing case comes up again at the same place; an added or removed draw
// changes the cases after it.
class Mutator {
  public:
    explicit Mutator(std::uint32_t seed) : random_(seed) {}

    // Uniform over 0 to limit - 1. A limit of zero gives 0, because limit - 1 would wrap round to
    // the largest std::size_t.
    std::size_t below(std::size_t limit) {
        return limit == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, limit - 1)(random_);
    }
    char byte() { return static_cast<char>(below(256)); }
    std::string bytes(std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += byte();
        return text;
    }

    // One to four edits: flip, insert, delete, duplicate or cut.
    std::string mutate(std::string text) {
        for (std::size_t edits = 1 + below(4); edits > 0; --edits) {
            // The range includes the position just past the end, so that inserts can append and an
            // empty text still has one valid position. Case 0 has to exclude that position, as
            // there is no byte to replace.
            const auto at = below(text.size() + 1);
            switch (below(5)) {
                case 0:
                    if (at < text.size()) text[at] = byte();
                    break;
                case 1:
                    text.insert(at, bytes(1 + below(16)));
                    break;
                case 2:
                    // erase and substr shorten a count that runs past the end and throw only for a
                    // position beyond it, which `at` never is. A count of 0 leaves the text as it
                    // was.
                    text.erase(at, below(32));
                    break;
                case 3:
                    text.insert(at, text.substr(at, below(64)));
                    break;
                default:
                    text.resize(at);
                    break;
            }
        }
        return text;
    }

  private:
    std::mt19937 random_;
};

// Builds one WebSocket frame. The first byte holds the final-fragment bit, three reserved bits and
// the opcode, and is written unchecked so that callers can also build frames the protocol forbids.
std::string frame(std::uint8_t first_byte, const std::string& payload, bool masked = true) {
    std::string out(1, static_cast<char>(first_byte));
    const std::uint8_t mask_bit = masked ? 0x80 : 0;
    // The length has three forms: up to 125 in the second byte itself, then 126 followed by two
    // bytes, or 127 followed by eight, high byte first. With the mask bit set, 300 bytes give fe
    // 01 2c, and 70000 give ff 00 00 00 00 00 01 11 70.
    if (payload.size() < 126) {
        out += static_cast<char>(mask_bit | payload.size());
    } else if (payload.size() < 65536) {
        out += static_cast<char>(mask_bit | 126);
        out += static_cast<char>(payload.size() >> 8);
        out += static_cast<char>(payload.size() & 0xff);
    } else {
        out += static_cast<char>(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            out += static_cast<char>((payload.size() >> shift) & 0xff);
        }
    }
    // The protocol requires frames from a client to be masked. The key goes out ahead of the
    // payload, and payload byte i is XORed with key byte i % 4; a fixed key keeps the frames
    // reproducible.
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked) out.append(key, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        out += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    }
    return out;
}

// Origin names the same host as Host, as it would for a page this server delivered. The closing
// blank line ends the header, so whatever a caller appends is read as frames.
std::string upgrade_request(const std::string& host, bool deflate) {
    return "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
           "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
           (deflate ? "Sec-WebSocket-Extensions: permessage-deflate\r\n" : "") + "\r\n";
}

// Waiting for zero clients shows that the fuzzed connections were released, not only that a new
// request gets through.
void expect_still_serving(RunningServer& running, const std::string& host) {
    const auto health = http_get(running.port(), "/api/health", host);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_TRUE(running.wait_for_clients(0));
}

TEST(ServerFuzz, SurvivesMalformedHttpRequests) {
    RunningServer running;
    const auto host = "127.0.0.1:" + std::to_string(running.port());
    // Valid requests to start from: no body, a query, a body by Content-Length, a chunked body and
    // a WebSocket upgrade, so that mutations reach past the first parsing step.
    const std::vector<std::string> seeds = {
        "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
        "GET /api/state?x=1 HTTP/1.1\r\nHost: " + host + "\r\nConnection: keep-alive\r\n\r\n",
        "POST /api/health HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 5\r\n\r\nhello",
        "POST / HTTP/1.1\r\nHost: " + host +
            "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        upgrade_request(host, true),
    };
    // Two of the numbers overflow 64 bits: the twenty-digit Content-Length and the chunk size of
    // seventeen hex digits. The request with a NUL in its target is built with an explicit length,
    // since a plain C string would end there.
    const std::vector<std::string> troublemakers = {
        "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: " + host + "\r\nX: " + std::string(100000, 'b') + "\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: -1\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 200000\r\n\r\n" +
            std::string(200000, 'c'),
        "POST / HTTP/1.1\r\nHost: " + host +
            "\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nfffffffffffffffff\r\n",
        "GET / HTTP/1.1\r\nHost: " + host + "\r\nHost: evil.example\r\n\r\n",
        "GET / HTTP/9.9\r\nHost: " + host + "\r\n\r\n",
        "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
        std::string("GET /\0 HTTP/1.1\r\n\r\n", 20),
        "GET / HTTP/1.1\nHost: " + host + "\n\n",
        std::string(70000, '\n'),
    };
    Mutator mutator(20261213);
    // The reply is dropped on purpose: an error, a normal answer or a closed connection are all
    // acceptable here.
    for (const auto& input : troublemakers) raw_exchange(running.port(), input, kCaseTimeout);
    for (int i = 0; i < kCasesPerEntry; ++i) {
        // One case in eight, 50 of the 400, is pure random bytes of length 0 to 511; the others
        // are damaged valid requests.
        const auto input = i % 8 == 0 ? mutator.bytes(mutator.below(512))
                                      : mutator.mutate(seeds[mutator.below(seeds.size())]);
        raw_exchange(running.port(), input, kCaseTimeout);
    }
    expect_still_serving(running, host);
}

TEST(ServerFuzz, SurvivesMalformedWebSocketFrames) {
    auto config = test_config();
    // A fixed answer lets a command that survives mutation run through the callback without side
    // effects.
    config.on_command = [](std::string_view, std::string_view) { return std::string("no"); };
    RunningServer running(std::move(config));
    const auto host = "127.0.0.1:" + std::to_string(running.port());
    // Valid frames: text, binary, a text split over two fragments, a ping, a close with code 1000
    // (03 e8), a compressed text and deeply nested JSON.
    const std::vector<std::string> seeds = {
        frame(0x81, R"({"type":"start","seed":1})"),
        frame(0x82, R"({"type":"ping"})"),
        frame(0x01, "{\"ty") + frame(0x80, "pe\":\"x\"}"),
        frame(0x89, "ping"),
        frame(0x88, std::string("\x03\xe8", 2) + "bye"),
        frame(0xc1, std::string("\xf2\x48\xcd\xc9\xc9\x07\x00", 7)),  // compressed "Hello"
        frame(0x81, std::string(300, '[')),
    };
    // The last entry is spelled out byte by byte because frame() writes the true payload length
    // and so cannot announce more than it sends.
    const std::vector<std::string> troublemakers = {
        frame(0x81, "unmasked", false),
        frame(0x83, "reserved opcode"),
        frame(0xf1, "every reserved bit"),
        frame(0x09, "fragmented ping"),
        frame(0x89, std::string(200, 'p')),  // control frame over 125 bytes
        frame(0x80, "continuation without a start"),
        frame(0x81, std::string("\xc3\x28", 2)),  // invalid UTF-8 in a text frame
        frame(0x88, std::string("\x03", 1)),      // close with a one-byte code
        frame(0xc1, std::string(64, '\xff')),     // deflate data that is not deflate
        frame(0x82, std::string(70000, 'b')),     // over the incoming limit
        std::string("\x81\xff\x7f\xff\xff\xff\xff\xff\xff\xff", 10),  // a length of 2^63
    };
    Mutator mutator(31337);
    // The upgrade and the frames go out in one write, so frames may reach the server before it has
    // answered the handshake. Compression is offered in about half the cases, so compressed frames
    // also arrive where it was not negotiated.
    const auto run_case = [&](const std::string& frames) {
        const bool deflate = mutator.below(2) == 0;
        raw_exchange(running.port(), upgrade_request(host, deflate) + frames, kCaseTimeout);
    };
    for (const auto& frames : troublemakers) run_case(frames);
    for (int i = 0; i < kCasesPerEntry; ++i) {
        std::string frames;
        // One to three pieces are mutated separately and then joined, so a damaged length in one
        // frame can make the server take the start of the next as payload.
        for (std::size_t count = 1 + mutator.below(3); count > 0; --count) {
            frames += i % 8 == 0 ? mutator.bytes(mutator.below(256))
                                 : mutator.mutate(seeds[mutator.below(seeds.size())]);
        }
        run_case(frames);
    }
    expect_still_serving(running, host);
}

}  // namespace
}  // namespace ombrix::testing
