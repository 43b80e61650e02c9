// The sentences that tell the user why the app window is not used.

#include "ui/fallback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/environment.h"

namespace ombrix::ui {
namespace {

// Checks the words ombrix::ui has for a window that cannot open, and one decision about the
// renderer. The cases are plain function calls on made-up inputs, so they need neither a display
// nor a window library. Texts are compared in full, so rewording one of these sentences in the
// program means changing it here too.
TEST(FallbackReason, ExplainsEachObstacle) {
    struct Case {
        Environment environment;
        std::string reason;
    };
    const std::string missing_webkit =
        "libwebkit2gtk-4.1.so.0: cannot open shared object file: No such file or directory";
    // The libgtk-3 row has both obstacles and shows the order: a library that did not load is
    // explained before a missing display. An empty library_error stands for a library file that
    // was not found, an error about a missing WebKitGTK, JavaScriptCore or GTK library names the
    // package to install, and the ELF error is quoted as it is. With no obstacle the reason is
    // empty.
    const std::vector<Case> cases{
        {{.library_loaded = false, .library_error = "", .display = true},
         "The app window's library (libombrix_webview.so) is not next to the program."},
        {{.library_loaded = false, .library_error = missing_webkit, .display = true},
         "The app window needs WebKitGTK, which is not installed: install the package "
         "libwebkit2gtk-4.1-0 (" +
             missing_webkit + ")."},
        {{.library_loaded = false,
          .library_error = "libjavascriptcoregtk-4.1.so.0: gone",
          .display = true},
         "The app window needs WebKitGTK, which is not installed: install the package "
         "libwebkit2gtk-4.1-0 (libjavascriptcoregtk-4.1.so.0: gone)."},
        {{.library_loaded = false, .library_error = "libgtk-3.so.0: gone", .display = false},
         "The app window needs WebKitGTK, which is not installed: install the package "
         "libwebkit2gtk-4.1-0 (libgtk-3.so.0: gone)."},
        {{.library_loaded = false,
          .library_error = "/x/libombrix_webview.so: invalid ELF header",
          .display = true},
         "The app window's library could not be loaded: /x/libombrix_webview.so: invalid ELF "
         "header"},
        {{.library_loaded = true, .library_error = "", .display = false},
         "No display was found (DISPLAY and WAYLAND_DISPLAY are unset), so the app window cannot "
         "open."},
        {{.library_loaded = true, .library_error = "", .display = true}, ""},
    };
    for (const auto& [environment, reason] : cases) {
        EXPECT_EQ(fallback_reason(environment), reason) << environment.library_error;
    }
}

// Codes -5 to -2 have words of their own; -1 and 7, one on each side of zero, are shown by number.
TEST(WebviewErrorText, WordsEveryResultCode) {
    EXPECT_EQ(webview_error_text(-5),
              "the web engine is missing: on Windows install the WebView2 Runtime "
              "(https://developer.microsoft.com/microsoft-edge/webview2/), on Linux the package "
              "libwebkit2gtk-4.1-0, and check that a display is available");
    EXPECT_EQ(webview_error_text(-4), "the window was cancelled");
    EXPECT_EQ(webview_error_text(-3), "the window is in an invalid state");
    EXPECT_EQ(webview_error_text(-2), "an invalid argument was given to the window");
    EXPECT_EQ(webview_error_text(-1), "webview error -1");
    EXPECT_EQ(webview_error_text(7), "webview error 7");
}

// Goes through all four combinations of the two flags. Just (true, false) gives true, so a choice
// by the user wins even with the driver present.
TEST(DisableDmabufRenderer, OnlyForAnNvidiaDriverWhenTheUserHasNotChosen) {
    EXPECT_TRUE(disable_dmabuf_renderer(true, false));
    EXPECT_FALSE(disable_dmabuf_renderer(true, true));
    EXPECT_FALSE(disable_dmabuf_renderer(false, false));
    EXPECT_FALSE(disable_dmabuf_renderer(false, true));
}

}  // namespace
}  // namespace ombrix::ui
