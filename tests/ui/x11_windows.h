#pragma once
// Looks at the top-level windows of the X display named by DISPLAY and closes them as a user
// would. One object per thread: Xlib connections are not shared.

#include <chrono>
#include <optional>
#include <string>

typedef struct _XDisplay Display;

namespace ombrix::testing {

struct IconSize {
    long width = 0;
    long height = 0;
};

class X11Windows {
  public:
    X11Windows();  // throws std::runtime_error without a display
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    // The first viewable top-level window that a user could close, once it appears.
    std::optional<unsigned long> wait_for_window(std::chrono::milliseconds timeout);
    std::string title(unsigned long window);
    // The largest icon image the window offers its window manager.
    std::optional<IconSize> icon_size(unsigned long window);
    // Sends WM_DELETE_WINDOW, as the close button of a window manager does.
    void request_close(unsigned long window);

  private:
    std::optional<unsigned long> closable_window();

    Display* display_;
};

}  // namespace ombrix::testing
