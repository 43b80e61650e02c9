// The program as a user meets its window: opened on the page, closed by a signal or by the
// user, and the browser when no window can open. The InWindow cases need an X display.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "ui/program_folder.h"
#include "ui/x11_windows.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ProgramFolder;

constexpr const char* kOpening = "Opening the app window (webview WebKitGTK ";

// The program with no token and a private configuration folder, so that it talks to nothing
// but its own page, and with only `folder`/bin on PATH, so that no real browser starts.
testing::ChildOptions program(const ProgramFolder& folder) {
    return {.args = {OMBRIX_BINARY, "--port", "0", "--verbose"},
            .env = {{"OMBRIX_FORCE_CPU", "1"},
                    {"OMBRIX_TOKEN", std::nullopt},
                    {"OMBRIX_CONFIG_DIR", (folder.path() / "config").string()},
                    {"PATH", (folder.path() / "bin").string()},
                    // Xvfb has no GPU: WebKitGTK's accelerated paths would show a blank page.
                    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}};
}

// The page address that a log line names after `before`.
std::string address_after(const std::string& text, const std::string& before) {
    const auto start = text.find(before);
    if (start == std::string::npos) return {};
    const auto from = text.find("http://", start);
    return text.substr(from, text.find_first_of(" \n", from) - from);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(WindowProgram, InWindowShowsThePageUntilSigterm) {
    const ProgramFolder folder;
    ChildProcess child(program(folder));
    ASSERT_TRUE(child.wait_for_text(kOpening, 30s)) << child.err();
    EXPECT_TRUE(contains(address_after(child.err(), kOpening), "http://127.0.0.1:")) << child.err();

    testing::X11Windows display;
    const auto window = display.wait_for_window(30s);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(display.title(*window), "Ombrix");
    const auto icon = display.icon_size(*window);
    ASSERT_TRUE(icon.has_value()) << child.err();
    EXPECT_EQ(icon->width, 64);

    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(30s), 0) << child.err();
    EXPECT_TRUE(contains(child.out(), "\nReceived SIGTERM, shutting down...\n")) << child.out();
    EXPECT_FALSE(contains(child.err(), "The app window was closed")) << child.err();
    EXPECT_FALSE(display.wait_for_window(0ms).has_value());
    // Looking at a window that is gone fails as a call, not as the test's process.
    EXPECT_EQ(display.title(*window), "");
}

TEST(WindowProgram, InWindowClosingTheWindowEndsTheProgram) {
    const ProgramFolder folder;
    ChildProcess child(program(folder));
    testing::X11Windows display;
    const auto window = display.wait_for_window(30s);
    ASSERT_TRUE(window.has_value()) << child.err();
    display.request_close(*window);
    EXPECT_EQ(child.wait(30s), 0) << child.err();
    EXPECT_TRUE(contains(child.err(), "[info] The app window was closed; shutting down\n"))
        << child.err();
    EXPECT_FALSE(contains(child.out(), "Received")) << child.out();
}

struct BrowserLine {
    std::string before;  // the log line around the page address
    std::string after;
};

// Waits for the browser fallback, then stops the program as a user would.
void expect_browser_fallback(ChildProcess& child, const std::string& reason,
                             const BrowserLine& browser) {
    ASSERT_TRUE(child.wait_for_text("Ombrix is running at ", 30s)) << child.err();
    const std::string address = address_after(child.out(), "Ombrix is running at ");
    EXPECT_TRUE(contains(address, "http://127.0.0.1:")) << child.out();
    EXPECT_TRUE(contains(child.out(), "Ombrix is running at " + address + "\n")) << child.out();
    EXPECT_TRUE(contains(child.err(), "[warning] " + reason + "\n")) << child.err();
    EXPECT_TRUE(contains(child.err(), browser.before + address + browser.after + "\n"))
        << child.err();
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(30s), 0) << child.err();
}

TEST(WindowProgram, FallbackWithoutDisplayOpensTheBrowser) {
    const ProgramFolder folder;
    const auto opened = folder.path() / "opened";
    const auto script =
        folder.write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    auto options = program(folder);
    options.env["DISPLAY"] = std::nullopt;
    options.env["WAYLAND_DISPLAY"] = "";

    ChildProcess child(options);
    expect_browser_fallback(child,
                            "No display was found (DISPLAY and WAYLAND_DISPLAY are unset), so "
                            "the app window cannot open.",
                            {"[info] Opened ", " in the default browser instead"});
    std::ifstream file(opened);
    const std::string argument{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(argument, address_after(child.out(), "Ombrix is running at "));
}

TEST(WindowProgram, FallbackWhenTheDisplayCannotBeOpenedNamesTheWebEngine) {
    const ProgramFolder folder;
    auto options = program(folder);
    options.env["DISPLAY"] = ":4999";

    ChildProcess child(options);
    expect_browser_fallback(
        child,
        "The app window could not be opened: the web engine is missing: on Windows install the "
        "WebView2 Runtime (https://developer.microsoft.com/microsoft-edge/webview2/), on Linux "
        "the package libwebkit2gtk-4.1-0, and check that a display is available.",
        {"[warning] Open ", " in a browser to use Ombrix"});
}

}  // namespace
}  // namespace ombrix
