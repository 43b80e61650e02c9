// The real window library, loaded as the program loads it, on the X display of the test run.
// The cases run in this order in one process: a close request lasts for the process's life.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>

#include "ui/x11_windows.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

// Drives the built window library through its C functions and looks at the resulting windows from
// outside, through an X11 connection. The fixture loads the library once and finds each function
// by name. om_webview_run blocks the test's thread until its window closes, so run_with_user lets
// a second thread wait for the window, inspect it and close it. IconRecord has to match the layout
// that the library reads.
struct IconRecord {
    std::int32_t width;
    std::int32_t height;
    const unsigned char* pixels;
};

class WebviewLibrary : public ::testing::Test {
  protected:
    // Runs once before the first case, and the handle is kept for all of them. Nothing unloads the
    // library, so its state, such as a close request, carries over from case to case.
    static void SetUpTestSuite() {
        handle_ = dlopen(OMBRIX_WEBVIEW_LIBRARY, RTLD_NOW);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }

    // The caller has to name the exact function type, because dlsym returns a bare address and
    // nothing checks the type against the library.
    template <typename Function>
    static Function* symbol(const char* name) {
        return reinterpret_cast<Function*>(dlsym(handle_, name));
    }

    static int run(const char* title, const IconRecord* icon) {
        using Run = int(const char*, const char*, int, int, const IconRecord*);
        return symbol<Run>("om_webview_run")("data:text/html,<h1>Ombrix</h1>", title, 640, 480,
                                             icon);
    }

    static void close() { symbol<void()>("om_webview_close")(); }

    // Runs a window on this thread while `user` acts on it from another.
    template <typename User>
    static int run_with_user(const char* title, const IconRecord* icon, User user) {
        auto acting = std::async(std::launch::async, [&user] {
            user();
            // A user stopped short of closing the window would leave run waiting for ever.
            if (::testing::Test::HasFatalFailure()) close();
        });
        const int result = run(title, icon);
        acting.get();
        return result;
    }

    static inline void* handle_ = nullptr;
};

TEST_F(WebviewLibrary, NamesItsInterfaceAndEngine) {
    EXPECT_EQ(symbol<int()>("om_webview_abi")(), 2);
    const std::string version = symbol<const char*()>("om_webview_version")();
    EXPECT_TRUE(version.starts_with("WebKitGTK 2.")) << version;
}

TEST_F(WebviewLibrary, UserClosesAnUntitledWindowWithoutIcon) {
    const std::array<unsigned char, 4> pixel{255, 0, 0, 255};
    // Two records that cannot give an icon: one has width 0, the other no pixels. The window must
    // open without an icon instead of failing.
    for (const IconRecord& unusable : {IconRecord{0, 1, pixel.data()}, IconRecord{1, 1, nullptr}}) {
        const int result = run_with_user(nullptr, &unusable, [] {
            testing::X11Windows display;
            const auto window = display.wait_for_window(20s);
            ASSERT_TRUE(window.has_value());
            EXPECT_FALSE(display.icon_size(*window).has_value());
            display.request_close(*window);
        });
        EXPECT_EQ(result, 0);
    }
}

TEST_F(WebviewLibrary, ShowsTitleAndIconUntilTheUserClosesIt) {
    // 3 × 2 pixels of 4 bytes make 24 bytes. The unequal sides would show width and height being
    // swapped.
    std::array<unsigned char, 3 * 2 * 4> pixels{};
    pixels.fill(200);
    const IconRecord icon{3, 2, pixels.data()};
    const int result = run_with_user("Ombrix test", &icon, [] {
        testing::X11Windows display;
        const auto window = display.wait_for_window(20s);
        ASSERT_TRUE(window.has_value());
        EXPECT_EQ(display.title(*window), "Ombrix test");
        const auto size = display.icon_size(*window);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, 3);
        EXPECT_EQ(size->height, 2);
        display.request_close(*window);
    });
    EXPECT_EQ(result, 0);
}

TEST_F(WebviewLibrary, ClosesFromAnotherThread) {
    const int result = run_with_user("Ombrix", nullptr, [] {
        testing::X11Windows display;
        ASSERT_TRUE(display.wait_for_window(20s).has_value());
        // Calls om_webview_close from the user thread while run is still blocking the test's
        // thread, and so leaves a close request behind for the next case.
        close();
    });
    EXPECT_EQ(result, 0);
}

TEST_F(WebviewLibrary, OpensNothingAfterACloseRequest) {
    close();
    EXPECT_EQ(run("Ombrix", nullptr), 0);
    // The run has already returned, so a short wait is enough to see that no window is on the
    // display.
    testing::X11Windows display;
    EXPECT_FALSE(display.wait_for_window(500ms).has_value());
}

// Run with DISPLAY naming a display that does not exist.
TEST_F(WebviewLibrary, NoDisplayIsAMissingDependency) { EXPECT_EQ(run("Ombrix", nullptr), -5); }

}  // namespace
}  // namespace ombrix
