// The access key and the gate that asks it: what passes, what is refused, and what the
// browser is given in exchange for the key in the address.

#include "server/access_key.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "server/access_gate.h"

namespace ombrix::server {
namespace {

const std::string kKey(48, 'a');

TEST(AccessKey, EachStartMakesAFreshKeyOf192Bits) {
    std::set<std::string> keys;
    for (int i = 0; i < 64; ++i) {
        const auto key = make_access_key();
        ASSERT_EQ(key.size(), 48u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
        EXPECT_EQ(access_key_problem(key), "");
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 64u);
}

TEST(AccessKey, TakesOnlyGivenKeysThatAreLongAndNeedNoEscaping) {
    for (const std::string& good : {std::string(32, 'x'), std::string(256, '9'),
                                    std::string("Az09-._~") + std::string(24, 'k')}) {
        EXPECT_EQ(access_key_problem(good), "") << good;
    }
    for (const std::string& bad :
         {std::string(), std::string(31, 'x'), std::string(257, 'x'), std::string(31, 'x') + "+",
          std::string(31, 'x') + "%", std::string(31, 'x') + "&", std::string(31, 'x') + " ",
          std::string(31, 'x') + "\xc3"}) {
        EXPECT_EQ(access_key_problem(bad),
                  "the access key must be 32 to 256 letters, digits, '-', '.', '_' or '~' "
                  "(openssl rand -hex 24 makes one)")
            << bad;
    }
}

TEST(AccessKey, MatchesOnlyTheWholeKey) {
    EXPECT_TRUE(keys_match(kKey, kKey));
    for (const std::string& other :
         {std::string(), kKey.substr(1), kKey + "a", "b" + kKey.substr(1), kKey.substr(0, 47) + "b",
          std::string(48, 'A')}) {
        EXPECT_FALSE(keys_match(kKey, other)) << other;
    }
    EXPECT_FALSE(keys_match("", ""));
}

struct GateCase {
    std::string target;
    std::vector<std::string> cookies;
    AccessGate::Verdict verdict;
};

TEST(AccessGate, AdmitsTheKeyInTheAddressOrItsCookieAndNothingElse) {
    using enum AccessGate::Verdict;
    const AccessGate gate(kKey, 6334, false);
    const std::string right = "ombrix-key-6334=" + kKey;
    const GateCase cases[] = {
        {"/", {}, refused},
        {"/api/state", {}, refused},
        {"/?key=" + kKey, {}, admitted_by_address},
        {"/app.js?x=1&key=" + kKey + "&y", {}, admitted_by_address},
        {"/", {right}, admitted},
        {"/ws", {"a=b; " + right + "; c=d"}, admitted},
        {"/ws", {"a=b", right}, admitted},
        {"/", {"ombrix-key-6334=\"" + kKey + "\""}, admitted},
        {"/", {"ombrix-key-6334 =" + kKey}, refused},
        {"/", {"ombrix-key-6335=" + kKey}, refused},  // another port's cookie
        {"/", {"ombrix-key=" + kKey}, refused},
        {"/", {"ombrix-key-6334=" + kKey.substr(1)}, refused},
        {"/", {"x=ombrix-key-6334=" + kKey}, refused},
        {"/?key=" + kKey.substr(1), {}, refused},
        {"/?KEY=" + kKey, {}, refused},
        {"/?xkey=" + kKey, {}, refused},
        {"/#key=" + kKey, {}, refused},
        {"/" + kKey, {}, refused},
        {"/?key=", {"ombrix-key-6334="}, refused},
        // A cookie admits even beside a wrong key in the address.
        {"/?key=wrong", {right}, admitted},
    };
    for (const auto& c : cases) {
        const std::vector<std::string_view> cookies(c.cookies.begin(), c.cookies.end());
        EXPECT_EQ(gate.check(c.target, cookies), c.verdict)
            << c.target << (c.cookies.empty() ? "" : " with " + c.cookies.front());
    }
}

TEST(AccessGate, AnOpenGateAsksNothing) {
    const AccessGate open;
    EXPECT_FALSE(open.asks_key());
    EXPECT_EQ(open.check("/", {}), AccessGate::Verdict::admitted);
    EXPECT_EQ(open.check("/?key=x", {}), AccessGate::Verdict::admitted);
}

TEST(AccessGate, CookieStaysWithThisPortAndOffScriptsAndOtherSites) {
    EXPECT_EQ(AccessGate(kKey, 6334, false).cookie(),
              "ombrix-key-6334=" + kKey + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(AccessGate(kKey, 443, true).cookie(),
              "ombrix-key-443=" + kKey + "; Path=/; HttpOnly; SameSite=Strict; Secure");
}

TEST(AccessGate, TheAddressWithoutTheKeyKeepsEverythingElse) {
    const std::pair<std::string, std::string> cases[] = {
        {"/?key=abc", "/"},
        {"/", "/"},
        {"/app.js?key=abc&page=2", "/app.js?page=2"},
        {"/?page=2&key=abc&key=def&x", "/?page=2&x"},
        {"/?keyring=1&key", "/?keyring=1"},
        {"/?&&key=a&", "/"},
        {"/?", "/"},
        // Never a redirect to another site.
        {"//evil.example/?key=abc", "/"},
        {"/\\evil.example/?key=abc", "/"},
        {"http://evil.example/?key=abc", "/"},
        {"*", "/"},
    };
    for (const auto& [target, expected] : cases) EXPECT_EQ(without_key(target), expected) << target;
}

}  // namespace
}  // namespace ombrix::server
