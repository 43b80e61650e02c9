/*
 * Checks two link filters against tables of accepted and rejected strings: site_link takes only
 * paths below the API's base URL, https_link takes HTTPS addresses of other hosts too.
 */
#include "app/links.h"

#include <gtest/gtest.h>

#include <string>

#include "api/client.h"

namespace ombrix::app {
namespace {

TEST(SiteLink, AcceptsOnlyPathsIntoTheSite) {
    const std::string origin = api::base_url();
    // The bare root passes only if it has at least 26 characters. The last two rows are 2048 and
    // 2049 characters long, so the limit is 2048 inclusive. A host that merely begins with the
    // origin must fail, hence the slash is required.
    struct Case {
        std::string link;
        bool accepted;
    } cases[] = {
        {origin + "/", origin.size() + 1 >= 26},
        {origin + "/app/account", true},
        {origin + "/app/?tab=1&x=%20#results", true},
        {origin, false},
        {origin + "/a b", false},
        {origin + "/a\"b", false},
        {origin + "/caf\xc3\xa9", false},
        {origin + ".evil.example/path", false},
        {"https://example.com/app/account/settings", false},
        {"http" + origin.substr(5) + "/app/account", false},
        {origin + "/" + std::string(2048 - origin.size() - 1, 'a'), true},
        {origin + "/" + std::string(2048 - origin.size(), 'a'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(site_link(c.link), c.accepted) << c.link;
}

TEST(HttpsLink, AcceptsOnlyPlainHttpsAddresses) {
    // The scheme takes 8 characters, so 2040 more reach the limit of 2048 and 2041 exceed it. An
    // uppercase scheme is refused, as is a port without a host.
    struct Case {
        std::string link;
        bool accepted;
    } cases[] = {
        {"https://download.example.com", true},
        {"https://download.example.com:8443/get?os=linux&v=2#latest", true},
        {"https://a", true},
        {"https://", false},
        {"https://:443/x", false},
        {"https://bad_host.example.com/", false},
        {"https://example.com/a path", false},
        {"https://example.com/<script>", false},
        {"https://example.com\\x", false},
        {"http://example.com/", false},
        {"HTTPS://example.com/", false},
        {"https://" + std::string(2040, 'a'), true},
        {"https://" + std::string(2041, 'a'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(https_link(c.link), c.accepted) << c.link;
}

}  // namespace
}  // namespace ombrix::app
