// The program against a site that takes the connection and never answers TLS, on the site
// address compiled into this build: a SIGTERM must end it at once, not after the handshake's
// time-out.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/silent_site.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

TEST(ProgramWithAHungSite, EndsPromptlyOnSigtermDuringTheAccountCheck) {
    testing::SilentSite site(false, OMBRIX_SITE_PORT);
    const auto config = std::filesystem::temp_directory_path() / "ombrix-hung-site-test";
    std::filesystem::remove_all(config);
    testing::ChildProcess child(
        {.args = {OMBRIX_BINARY, "--host", "127.0.0.1", "--port", "0", "--token",
                  "om_" + std::string(64, 'a')},
         .env = {{"OMBRIX_FORCE_CPU", "1"}, {"OMBRIX_CONFIG_DIR", config.string()}}});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!site.has_client_in("01")) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << child.err();
        std::this_thread::sleep_for(10ms);
    }
    const auto signalled = std::chrono::steady_clock::now();
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(30s), 0) << child.err();
    const auto took = std::chrono::steady_clock::now() - signalled;
    // The handshake's time-out is 10 s; the program's own shutdown takes a fraction of this.
    EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
    EXPECT_NE(child.out().find("Received SIGTERM, shutting down..."), std::string::npos)
        << child.out();
    std::filesystem::remove_all(config);
}

}  // namespace
}  // namespace ombrix
