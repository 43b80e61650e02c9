/*
 * Turns the state of the app window's library and display, and the window's numeric results, into
 * sentences for the user. A load failure is sorted by the loader's own text, so that a missing
 * system package gets installation advice.
 */
#include "ui/fallback.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace ombrix::ui {
namespace {

// Matches by substring because loader messages carry version suffixes: "libgtk-3.so.0: cannot open
// shared object file" is found through "libgtk-3".
bool names_missing_dependency(std::string_view error) {
    constexpr std::array<std::string_view, 3> kWindowDependencies{
        "libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3"};
    for (const auto dependency : kWindowDependencies) {
        if (error.find(dependency) != std::string_view::npos) return true;
    }
    return false;
}

std::string library_reason(const std::string& error) {
    if (error.empty()) {
        return "The app window's library (libombrix_webview.so) is not next to the program.";
    }
    if (names_missing_dependency(error)) {
        return "The app window needs WebKitGTK, which is not installed: install the package "
               "libwebkit2gtk-4.1-0 (" +
               error + ").";
    }
    return "The app window's library could not be loaded: " + error;
}

}  // namespace

// The library is judged first, so when the display is missing too, only the library's problem is
// reported.
std::string fallback_reason(const Environment& environment) {
    if (!environment.library_loaded) return library_reason(environment.library_error);
    if (!environment.display) {
        return "No display was found (DISPLAY and WAYLAND_DISPLAY are unset), so the app window "
               "cannot open.";
    }
    return {};
}

std::string webview_error_text(int code) {
    switch (code) {
        case -5:
            return "the web engine is missing: on Windows install the WebView2 Runtime "
                   "(https://developer.microsoft.com/microsoft-edge/webview2/), on Linux the "
                   "package libwebkit2gtk-4.1-0, and check that a display is available";
        case -4:
            return "the window was cancelled";
        case -3:
            return "the window is in an invalid state";
        case -2:
            return "an invalid argument was given to the window";
        default:
            // Other codes keep their number, zero included: -1 gives "webview error -1".
            return fmt::format("webview error {}", code);
    }
}

}  // namespace ombrix::ui
