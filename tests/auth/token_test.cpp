/*
 * Tests the parts of token handling that need no real file: the format check, the masked form for
 * display, the names of the sources, and the order in which resolve() tries them.
 */
#include "auth/token.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix::auth {
namespace {

// Exactly 64 digits, in both upper and lower case.
const std::string kHex64 = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
const std::string kValid = "om_" + kHex64;
const std::string kOther = "om_" + std::string(64, 'e');

TEST(ValidFormat, AcceptsExactlyThePrefixAnd64HexDigits) {
    EXPECT_TRUE(valid_format(kValid));
    EXPECT_TRUE(valid_format("om_" + std::string(64, 'F')));
    // Among these are 63 and 65 digits, a prefix in the wrong case and a missing prefix. The
    // entries with a leading space and a trailing newline keep the right length of 67, so a length
    // check alone would not catch them.
    for (const auto& bad :
         {std::string(), "om_" + kHex64.substr(1), kValid + "0", "OM_" + kHex64, "om-" + kHex64,
          "om_g" + kHex64.substr(1), " " + kValid.substr(1), kValid.substr(0, 66) + "\n", kHex64}) {
        EXPECT_FALSE(valid_format(bad)) << bad;
    }
}

TEST(Masked, ShowsOnlyTheLastFourCharacters) {
    EXPECT_EQ(masked(""), "");
    EXPECT_EQ(masked(kValid), "\u20266789");
    // Text shorter than four characters is shown whole after the ellipsis, while the empty string
    // gets no ellipsis.
    EXPECT_EQ(masked("abc"), "\u2026abc");
}

TEST(SourceNames, AreThePageNames) {
    EXPECT_EQ(to_string(Source::none), "none");
    EXPECT_EQ(to_string(Source::cli), "cli");
    EXPECT_EQ(to_string(Source::env), "env");
    EXPECT_EQ(to_string(Source::file), "file");
    EXPECT_EQ(to_string(Source::page), "page");
    // A value outside the enumeration reads as "none".
    EXPECT_EQ(to_string(static_cast<Source>(9)), "none");
}

TEST(Resolve, FirstValidSourceWinsAndBadOnesAreNamed) {
    const std::string cli_warning =
        "--token is not an access token (om_ followed by 64 hex characters) and is ignored";
    const std::string env_warning =
        "OMBRIX_TOKEN is not an access token (om_ followed by 64 hex characters) and is ignored";

    // The command line already supplies a valid token, so the bad environment value is not
    // reported.
    auto result = resolve(kValid, "junk", std::nullopt);
    EXPECT_EQ(result.token.value, kValid);
    EXPECT_EQ(result.token.source, Source::cli);
    EXPECT_TRUE(result.warnings.empty());

    result = resolve("junk", kOther, std::nullopt);
    EXPECT_EQ(result.token.value, kOther);
    EXPECT_EQ(result.token.source, Source::env);
    EXPECT_EQ(result.warnings, std::vector<std::string>{cli_warning});

    result = resolve("junk", "junk", std::nullopt);
    EXPECT_EQ(result.token.value, "");
    EXPECT_EQ(result.token.source, Source::none);
    EXPECT_EQ(result.warnings, (std::vector<std::string>{cli_warning, env_warning}));

    // Empty strings count as not given, and a file that does not exist is ignored quietly, so no
    // warning appears.
    result = resolve("", "", std::filesystem::path("/nonexistent/ombrix/auth"));
    EXPECT_EQ(result.token.source, Source::none);
    EXPECT_TRUE(result.warnings.empty());
}

}  // namespace
}  // namespace ombrix::auth
