/*
 * Finds a program's window on an X display with plain Xlib requests, reads its title and icon, and
 * asks it to close. The search goes through the root window's children and takes the first that is
 * viewable and accepts WM_DELETE_WINDOW; the id it finds is what the other calls work on. These
 * windows belong to other clients and can vanish at any moment, so a process-wide error handler
 * turns BadWindow into a failed call, which the readers answer with an empty result.
 */
#include "ui/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <span>
#include <stdexcept>
#include <thread>

namespace ombrix::testing {
namespace {

template <typename T>
struct XFreeDeleter {
    void operator()(T* data) const { XFree(data); }
};

// A window that lists WM_DELETE_WINDOW among its protocols has agreed to be asked to close, which
// is what request_close depends on.
bool accepts_delete(Display* display, Window window) {
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(display, window, &protocols, &count) == 0) return false;
    // Takes ownership before the loop, so that the early return frees the array too.
    const std::unique_ptr<Atom, XFreeDeleter<Atom>> owned(protocols);
    const Atom wanted = XInternAtom(display, "WM_DELETE_WINDOW", False);
    for (const Atom atom : std::span(protocols, static_cast<std::size_t>(count))) {
        if (atom == wanted) return true;
    }
    return false;
}

XErrorHandler default_handler = nullptr;

// A window can vanish between the listing and the look at it (a short-lived window of the
// program's, one closing): Xlib's default handler ends the process for that. The call reports
// failure instead, and every other error still goes to the default handler.
int ignore_vanished_windows(Display* display, XErrorEvent* error) {
    // The handler is installed before XSetErrorHandler's result reaches default_handler, so for a
    // moment there may be nothing to forward to.
    if (error->error_code == BadWindow || default_handler == nullptr) return 0;
    return default_handler(display, error);
}

}  // namespace

X11Windows::X11Windows() : display_(XOpenDisplay(nullptr)) {
    // A constructor that throws runs no destructor, so XCloseDisplay is not reached with a null
    // display.
    if (display_ == nullptr) throw std::runtime_error("no X display to look at");
    // Xlib's handler is the process's, so it is set once.
    static const bool handled = [] {
        default_handler = XSetErrorHandler(ignore_vanished_windows);
        return true;
    }();
    (void)handled;
}

X11Windows::~X11Windows() { XCloseDisplay(display_); }

std::optional<unsigned long> X11Windows::closable_window() {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    const std::unique_ptr<Window, XFreeDeleter<Window>> owned(children);
    for (const Window child : std::span(children, count)) {
        XWindowAttributes attributes{};
        // A child that has gone since the listing fails here and is skipped, so the search goes on
        // to the next one.
        if (XGetWindowAttributes(display_, child, &attributes) == 0) continue;
        if (attributes.map_state == IsViewable && accepts_delete(display_, child)) return child;
    }
    return std::nullopt;
}

std::optional<unsigned long> X11Windows::wait_for_window(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto window = closable_window()) return window;
        // The pause is not cut to the deadline: with a timeout of 120 ms the searches start at
        // about 0, 50 and 100 ms, and a failed wait returns at about 150 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

std::string X11Windows::title(unsigned long window) {
    XTextProperty property{};
    if (XGetWMName(display_, window, &property) == 0 || property.value == nullptr) return {};
    const std::unique_ptr<unsigned char, XFreeDeleter<unsigned char>> owned(property.value);
    return {reinterpret_cast<const char*>(property.value), property.nitems};
}

std::optional<IconSize> X11Windows::icon_size(unsigned long window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const Atom icon = XInternAtom(display_, "_NET_WM_ICON", False);
    // The length counts 32-bit units, so up to 4 MiB are read. A window without the property still
    // answers Success, with null data.
    if (XGetWindowProperty(display_, window, icon, 0, 1 << 20, False, XA_CARDINAL, &type, &format,
                           &items, &remaining, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<unsigned char, XFreeDeleter<unsigned char>> owned(data);
    // Format-32 properties come back as longs: width, height, pixels, then the next image.
    const std::span values(reinterpret_cast<const long*>(data), items);
    std::optional<IconSize> largest;
    // Each image takes two values for its size and one per pixel. With 16x16 and 64x64 images,
    // `at` goes from 0 to 258 to 4356, the end, and 64x64 is kept. Width alone decides, and the
    // first of equal widths stays.
    for (std::size_t at = 0; at + 2 <= values.size();) {
        const IconSize size{values[at], values[at + 1]};
        if (size.width <= 0 || size.height <= 0) break;
        if (!largest || size.width > largest->width) largest = size;
        at += 2 + static_cast<std::size_t>(size.width * size.height);
    }
    return largest;
}

void X11Windows::request_close(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    // XSendEvent only queues the message, and no reply is waited for here, so the flush is what
    // sends it.
    XFlush(display_);
}

}  // namespace ombrix::testing
