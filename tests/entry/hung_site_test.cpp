// The program against a site that takes the connection and never answers TLS, on the site
// address compiled into this build: a SIGTERM must end it at once, not after the handshake's
// time-out.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "support/child_process.h"
#include "support/silent_site.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

// The program's own limit on a connection and its handshake. A shutdown that waited for the
// exchange would end only then; its own shutdown is a fraction of a second.
constexpr auto kHandshakeTimeOut = 10s;

TEST(ProgramWithAHungSite, EndsPromptlyOnSigtermDuringTheAccountCheck) {
    testing::SilentSite site(false, OMBRIX_SITE_PORT);
    const testing::TempDir config;
    testing::ChildProcess child(
        {.args = {OMBRIX_BINARY, "--host", "127.0.0.1", "--port", "0", "--token",
                  "om_" + std::string(64, 'a')},
         .env = {{"OMBRIX_FORCE_CPU", "1"}, {"OMBRIX_CONFIG_DIR", config.path.string()}}});
    ASSERT_TRUE(testing::wait_until([&] { return site.has_client_in("01"); }, 20s))
        << "the account check never reached the site: " << child.err();
    const auto connected = std::chrono::steady_clock::now();
    child.signal(SIGTERM);
    // The handshake's clock started before the connection was seen: a second short of its
    // limit, a program that waited for it cannot end in time.
    const auto code = child.wait(std::chrono::duration_cast<std::chrono::milliseconds>(
        connected + kHandshakeTimeOut - 1s - std::chrono::steady_clock::now()));
    ASSERT_TRUE(code.has_value())
        << "still running when the handshake would have timed out: the shutdown waits for "
           "the exchange\n"
        << child.err();
    EXPECT_EQ(code, 0) << child.err();
    EXPECT_NE(child.out().find("Received SIGTERM, shutting down..."), std::string::npos)
        << child.out();
    // The site never answered: the check ended because the shutdown cut it off.
    EXPECT_NE(child.err().find("GET /user failed"), std::string::npos) << child.err();
}

}  // namespace
}  // namespace ombrix
