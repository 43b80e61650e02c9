// The Host and Origin checks that keep other sites and other names away from the interface.

#include "server/address_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrix::server {
namespace {

// `header` is the raw value of the Host header, with its port if it has one.
struct HostCase {
    const char* listen;
    const char* header;
    bool allowed;
};

TEST(HostAllowed, FollowsTheListeningAddress) {
    const HostCase cases[] = {
        {"127.0.0.1", "127.0.0.1:6334", true},
        {"127.0.0.1", "localhost:6334", true},
        {"127.0.0.1", "LOCALHOST", true},
        {"127.0.0.1", "[::1]:6334", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.1:", true},
        {"127.0.0.1", "127.000.0.01:80", true},
        {"127.0.0.1", "127.255.255.255", true},
        {"127.0.0.1", "evil.example:6334", false},
        {"127.0.0.1", "127.0.0.1:63a4", false},
        {"127.0.0.1", "", false},
        {"127.0.0.1", ":6334", false},
        {"127.0.0.1", "[]:6334", false},
        {"127.0.0.1", "[::1", false},
        {"127.0.0.1", "[::1]x", false},
        {"127.0.0.1", "[::1]:x", false},
        {"127.0.0.1", "127.1", false},
        {"127.0.0.1", "1270.0.0.1", false},
        {"127.0.0.1", "127.0.0.1.", false},
        {"127.0.0.1", "127.0.0.256", false},
        {"127.0.0.1", "128.0.0.1", false},
        {"127.0.0.1", "localhost.evil.example", false},
        {"127.0.0.1", "::1", false},  // an unbracketed IPv6 address splits at its last colon
        {"localhost", "127.0.0.1:6334", true},
        {"::1", "[::1]:6334", true},
        {"[::1]", "localhost:6334", true},
        // On every address: IP addresses and loopback names, and no DNS name unless allowed,
        // so a page whose name is rebound to this computer is refused.
        {"0.0.0.0", "192.168.1.5:6334", true},
        {"0.0.0.0", "10.0.0.1", true},
        {"0.0.0.0", "[fe80::1]:6334", true},
        {"0.0.0.0", "[::1]", true},
        {"0.0.0.0", "localhost:6334", true},
        {"0.0.0.0", "127.0.0.1:6334", true},
        {"0.0.0.0", "anything.example:1", false},
        {"0.0.0.0", "192.168.1.5.nip.example", false},
        {"0.0.0.0", "192.168.1.5.", false},
        {"0.0.0.0", "3232235781", false},
        {"0.0.0.0", "", false},
        {"::", "evil.example", false},
        {"::", "192.168.1.5:80", true},
        {"[::]", "evil.example", false},
        {"[::]", "[2001:db8::7]:6334", true},
        {"192.168.1.5", "192.168.1.5:80", true},
        {"192.168.1.5", "192.168.1.5", true},
        {"192.168.1.5", "localhost", false},
        {"192.168.1.5", "127.0.0.1:80", false},
        {"my-box.lan", "MY-BOX.lan:6334", true},
        {"my-box.lan", "other.lan:6334", false},
        {"fe80::1", "[FE80::1]:6334", true},
    };
    // Rows are checked with EXPECT, so one run shows every wrong row, and the message names the
    // pair at fault.
    for (const auto& c : cases) {
        EXPECT_EQ(host_allowed(c.listen, c.header), c.allowed)
            << "listening on " << c.listen << ", Host: " << c.header;
    }
}

// Allowed names add to what the listening address permits, on loopback too. A plain entry matches
// one name. An entry with a leading dot matches the domain itself and names at any depth below it,
// but only at a dot: a.b.home.arpa passes and xhome.arpa does not. Letter case is ignored in both.
TEST(HostAllowed, ServesTheNamesTheUserAllowed) {
    const std::vector<std::string> allowed = {"my-box.lan", ".home.arpa"};
    const HostCase cases[] = {
        {"0.0.0.0", "my-box.lan:6334", true},
        {"0.0.0.0", "MY-BOX.LAN", true},
        {"::", "my-box.lan", true},
        {"0.0.0.0", "nas.home.arpa:6334", true},
        {"0.0.0.0", "a.b.HOME.arpa", true},
        {"0.0.0.0", "home.arpa", true},
        {"0.0.0.0", "xhome.arpa", false},
        {"0.0.0.0", "my-box.lan.evil.example", false},
        {"0.0.0.0", "evil-my-box.lan", false},
        {"0.0.0.0", "other.lan", false},
        {"192.168.1.5", "my-box.lan", true},
        {"192.168.1.5", "other.lan", false},
        {"127.0.0.1", "my-box.lan", true},
        {"127.0.0.1", "evil.example", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_allowed(c.listen, c.header, allowed), c.allowed)
            << "listening on " << c.listen << ", Host: " << c.header;
    }
}

// Takes a bare host, so "[::1]" is refused and brackets or a port have to be removed before the
// call.
TEST(IsLoopback, AcceptsOnlyTheLoopbackNames) {
    for (const char* yes : {"::1", "localhost", "LocalHost", "127.0.0.1", "127.000.0.01",
                            "127.1.2.3", "127.255.255.255"}) {
        EXPECT_TRUE(is_loopback(yes)) << yes;
    }
    // IPv6 loopback is known by its short spelling alone: the long form of the same address is
    // refused, as is anything with a space or a final dot.
    for (const char* no : {"", "127.1", "127.0.0.1.", "0127.0.0.1", "127.0.0.256", "127..0.1",
                           "127.0.0.1.1", "127.0.0.-1", "128.0.0.1", "::", "0:0:0:0:0:0:0:1",
                           "localhost.", "[::1]", "127.0.0.1 "}) {
        EXPECT_FALSE(is_loopback(no)) << no;
    }
}

// `secure` says whether the request came over TLS, which settles the scheme the origin must have.
struct OriginCase {
    const char* host;
    const char* origin;
    bool secure;
    bool allowed;
};

TEST(OriginAllowed, NeedsThePageThatTheServerServed) {
    const OriginCase cases[] = {
        {"127.0.0.1:6334", "http://127.0.0.1:6334", false, true},
        {"localhost:6334", "HTTP://LOCALHOST:6334", false, true},
        {"192.168.1.5:80", "http://192.168.1.5:80", false, true},
        {"127.0.0.1:6334", "", false, false},
        {"127.0.0.1:6334", "https://127.0.0.1:6334", false, false},
        {"127.0.0.1:6334", "http://127.0.0.1:6335", false, false},
        {"127.0.0.1:6334", "http://localhost:6334", false, false},
        {"127.0.0.1:6334", "http://127.0.0.1:6334/", false, false},
        {"127.0.0.1:6334", "http://127.0.0.1", false, false},
        {"127.0.0.1:6334", "null", false, false},
        {"", "http://", false, false},
        {"evil.example", "http://evil.example.other", false, false},
        // A page served over TLS has an https origin, and only that.
        {"192.0.2.1:6334", "https://192.0.2.1:6334", true, true},
        {"192.0.2.1:6334", "HTTPS://192.0.2.1:6334", true, true},
        {"192.0.2.1:6334", "http://192.0.2.1:6334", true, false},
        {"192.0.2.1:6334", "https://192.0.2.1:6335", true, false},
        {"", "https://", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(origin_allowed(c.host, c.origin, c.secure), c.allowed)
            << "Host: " << c.host << ", Origin: " << c.origin << ", TLS: " << c.secure;
    }
}

// An origin is text the client chose, so line breaks and control bytes must not reach the log.
TEST(PrintableOrigin, KeepsTheLogLineShortAndPlain) {
    EXPECT_EQ(printable_origin("http://evil.example"), "http://evil.example");
    // Replacement goes byte by byte: seven bytes in, seven characters out, with the two bytes of
    // the last letter giving two question marks.
    EXPECT_EQ(printable_origin(std::string("a\nb\x7f\x01\xc3\xa9", 7)), "a?b????");
    // 120 characters is the longest text kept whole; one more and it is cut to 120 with three dots
    // added, 123 in all.
    EXPECT_EQ(printable_origin(std::string(120, 'x')), std::string(120, 'x'));
    EXPECT_EQ(printable_origin(std::string(121, 'x')), std::string(120, 'x') + "...");
}

}  // namespace
}  // namespace ombrix::server
