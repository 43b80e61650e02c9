// The four exported functions. Exceptions never cross into the caller: each ends as a code.

#include "ombrix_webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>

#include "gtk_webview.h"

namespace {

using ombrix::webview::GtkWebview;
using ombrix::webview::WebviewError;
namespace code = ombrix::webview;

constexpr int kAbi = 2;

// Shared by the thread that runs the window and whichever thread asks it to close, so both fields
// are read and written only under the mutex. The pointer is borrowed and is non-null only while a
// WindowRegistration lives.
struct LibraryState {
    std::mutex mutex;
    GtkWebview* window = nullptr;
    bool close_requested = false;
};

LibraryState& state() {
    static LibraryState instance;
    return instance;
}

// The width limit keeps the row stride, width * 4, within int: the largest accepted width,
// 536870911, gives 2147483644. A null icon or a zero or negative size means the window simply gets
// no icon.
bool usable_icon(const om_webview_icon* icon) {
    return icon != nullptr && icon->pixels != nullptr && icon->width > 0 && icon->height > 0 &&
           icon->width <= std::numeric_limits<int>::max() / 4;
}

void set_icon(GtkWebview& webview, const om_webview_icon& icon) {
    // The caller's pixels are only borrowed for this call, so the window gets its own copy.
    GdkPixbuf* borrowed =
        gdk_pixbuf_new_from_data(icon.pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                 icon.width * 4, nullptr, nullptr);
    // No destroy function was given for the borrowed pixbuf, so releasing it leaves the caller's
    // pixels alone. The copy is null when memory runs out.
    GdkPixbuf* copy = gdk_pixbuf_copy(borrowed);
    g_object_unref(borrowed);
    if (copy == nullptr) return;
    gtk_window_set_icon(webview.native_window(), copy);
    g_object_unref(copy);
}

int show_page(GtkWebview& webview, const char* url, int width, int height) {
    try {
        webview.set_size(width, height);
    } catch (...) {
        // A window of the default size still shows the page.
    }
    if (const int result = webview.navigate(url); result != code::kOk) return result;
    try {
        return webview.run();
    } catch (const WebviewError& error) {
        return error.code();
    } catch (...) {
        return code::kUnspecified;
    }
}

// Makes the running window reachable by om_webview_close for as long as this object lives,
// which must end before the window is destroyed.
class WindowRegistration {
  public:
    // Storing the pointer and reading the flag under one lock leaves no gap: a close that comes
    // earlier is seen in the flag, and one that comes later finds the window.
    explicit WindowRegistration(GtkWebview& window) {
        std::lock_guard lock(state().mutex);
        state().window = &window;
        close_requested_ = state().close_requested;
    }
    // Taking the lock waits for an om_webview_close that is still using the pointer, so the window
    // can't be destroyed during its dispatch call.
    ~WindowRegistration() {
        std::lock_guard lock(state().mutex);
        state().window = nullptr;
    }
    WindowRegistration(const WindowRegistration&) = delete;
    WindowRegistration& operator=(const WindowRegistration&) = delete;

    bool close_requested() const { return close_requested_; }

  private:
    bool close_requested_ = false;
};

int run_registered(GtkWebview& webview, const char* url, const char* title, int width, int height,
                   const om_webview_icon* icon) {
    const WindowRegistration registration(webview);
    if (registration.close_requested()) return code::kOk;
    // A null title is skipped. If setting the title fails, the icon is still applied, but the page
    // isn't shown and the title's code is returned.
    const int result = title != nullptr ? webview.set_title(title) : code::kOk;
    if (usable_icon(icon)) set_icon(webview, *icon);
    return result == code::kOk ? show_page(webview, url, width, height) : result;
}

int run_window(const char* url, const char* title, int width, int height,
               const om_webview_icon* icon) {
    if (g_get_prgname() == nullptr) g_set_prgname("ombrix");
    std::unique_ptr<GtkWebview> webview;
    try {
        // Owned here rather than in run_registered, so the registration ends before the window is
        // destroyed.
        webview = std::make_unique<GtkWebview>();
    } catch (...) {
        return code::kMissingDependency;
    }
    const int result = run_registered(*webview, url, title, width, height, icon);
    if (result == code::kOk) return code::kOk;
    // Codes below kUnspecified pass through unchanged, and anything above it becomes kUnspecified.
    // Success has already returned, so it never reaches this comparison.
    return result < code::kUnspecified ? result : code::kUnspecified;
}

}  // namespace

extern "C" {

int om_webview_abi(void) { return kAbi; }

const char* om_webview_version(void) {
    static char text[64];
    static std::once_flag written;
    // Concurrent first callers wait until the text is written, and later calls return the same
    // buffer untouched.
    std::call_once(written, [] {
        std::snprintf(text, sizeof text, "WebKitGTK %u.%u.%u", webkit_get_major_version(),
                      webkit_get_minor_version(), webkit_get_micro_version());
    });
    return text;
}

int om_webview_run(const char* url, const char* title, int width, int height,
                   const om_webview_icon* icon) {
    try {
        return run_window(url, title, width, height, icon);
    } catch (...) {
        return code::kUnspecified;
    }
}

void om_webview_close(void) {
    std::lock_guard lock(state().mutex);
    // Set before the null check, so a close that arrives before the window is registered makes
    // run_registered return kOk without showing a page.
    state().close_requested = true;
    if (state().window == nullptr) return;
    GtkWebview* window = state().window;
    try {
        window->dispatch([window] { window->terminate(); });
    } catch (...) {
        // Out of memory: the user can still close the window.
    }
}

}  // extern "C"
