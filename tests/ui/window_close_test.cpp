// close_window from another thread. One case in its own program: a close request lasts for
// the life of the process.

#include <gtest/gtest.h>

#include <future>

#include "ui/fake_libraries.h"
#include "ui/window.h"

namespace ombrix::ui {
namespace {

TEST(CloseWindow, ClosesTheRunningWindowAndKeepsLaterOnesShut) {
    const auto library = load_webview_library({testing::kGoodFake});
    auto& calls = testing::fake_calls(testing::kGoodFake);
    calls.run_until_closed = true;
    const WindowOptions options{
        .url = "http://127.0.0.1:1/", .title = "Ombrix", .width = 1, .height = 1};

    auto running = std::async(std::launch::async,
                              [&] { return run_loaded_window(library, true, options, {}); });
    const bool ran =
        testing::fake_function<bool()>(testing::kGoodFake, "fake_webview_wait_until_running")();
    close_window();
    const auto first = running.get();
    ASSERT_TRUE(ran) << "the window was never run";
    EXPECT_TRUE(first.opened);
    EXPECT_TRUE(calls.closed) << "the close never reached the window";

    const auto second = run_loaded_window(library, true, options, {});
    EXPECT_FALSE(second.opened);
    EXPECT_EQ(second.reason, "The app window was not opened: shutting down.");
    EXPECT_EQ(calls.runs, 1);
}

}  // namespace
}  // namespace ombrix::ui
