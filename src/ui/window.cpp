/*
 * Turns the display check and the loaded library into either a running window or a reason why
 * there is none. A close may come from another thread, so both sides meet in one mutex-guarded
 * state: the window thread claims it before calling the library's blocking run and releases it
 * afterwards, and close_window reads it to reach the running window. The claim must come first, or
 * a close during the run would find nothing to call.
 */
#include "ui/window.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "ui/fallback.h"

namespace ombrix::ui {
namespace {

struct LauncherState {
    std::mutex mutex;
    std::optional<WebviewFunctions> running;  // set only while a window runs
    // Nothing sets this back to false, so each later claim is refused as well.
    bool close_requested = false;
};

LauncherState& launcher() {
    static LauncherState state;
    return state;
}

bool set_and_not_empty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

bool display_available() {
    return set_and_not_empty("DISPLAY") || set_and_not_empty("WAYLAND_DISPLAY");
}

std::filesystem::path executable_path() {
    std::array<char, 4095> buffer{};
    // readlink adds no terminating zero, so the returned length alone marks the end of the path.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0) return "./ombrix";
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Stores the functions for close_window unless a close came first.
bool claim_window(const WebviewFunctions& functions) {
    // Check and store share one lock, so a concurrent close is either seen here or finds the
    // functions stored.
    std::lock_guard lock(launcher().mutex);
    if (launcher().close_requested) return false;
    launcher().running = functions;
    return true;
}

void release_window() {
    std::lock_guard lock(launcher().mutex);
    launcher().running.reset();
}

int run_with_icon(const WebviewFunctions& functions, const WindowOptions& options,
                  const std::optional<Icon>& icon) {
    // The record borrows the pixels of icon, which must outlive the run; without an icon the
    // library gets null, not this empty record.
    const WebviewIcon record{
        .width = icon ? icon->width : 0,
        .height = icon ? icon->height : 0,
        .pixels = icon ? icon->pixels.data() : nullptr,
    };
    return functions.run(options.url.c_str(), options.title.c_str(), options.width, options.height,
                         icon ? &record : nullptr);
}

}  // namespace

WindowResult run_loaded_window(const LoadedLibrary& library, bool display,
                               const WindowOptions& options, const AssetLookup& find_asset) {
    const Environment environment{.library_loaded = library.functions.has_value(),
                                  .library_error = library.error,
                                  .display = display};
    // An empty reason must imply a loaded library, since functions is dereferenced next without
    // another check.
    if (auto reason = fallback_reason(environment); !reason.empty()) {
        return {.opened = false, .reason = std::move(reason)};
    }
    const WebviewFunctions& functions = *library.functions;
    if (!claim_window(functions)) {
        return {.opened = false, .reason = "The app window was not opened: shutting down."};
    }
    const auto icon = window_icon(find_asset);
    if (!icon) spdlog::warn("The window icon {} could not be decoded", kWindowIconAsset);
    spdlog::info("Opening the app window (webview {}) on {}", functions.version(), options.url);
    const int result = run_with_icon(functions, options, icon);
    release_window();
    if (result == 0) return {.opened = true, .reason = {}};
    return {.opened = false,
            .reason = "The app window could not be opened: " + webview_error_text(result) + "."};
}

WindowResult run_window(const WindowOptions& options, const AssetLookup& find_asset) {
    const bool display = display_available();
    const auto library = load_webview_library(library_candidates(executable_path()));
    return run_loaded_window(library, display, options, find_asset);
}

void close_window() {
    // Holding the lock through close keeps release_window waiting, so the functions cannot be
    // reset in mid-call.
    std::lock_guard lock(launcher().mutex);
    launcher().close_requested = true;
    // The library takes its own lock inside; it never calls back into this module.
    if (launcher().running) launcher().running->close();
}

}  // namespace ombrix::ui
