#pragma once
// Plain records of the app window: what to show, and how the attempt to show it ended.

#include <string>

namespace ombrix::ui {

struct WindowOptions {
    std::string url;
    std::string title;
    int width = 0;
    int height = 0;
};

struct WindowResult {
    bool opened = false;  // the window ran until the user or close_window closed it
    std::string reason;   // why the window could not be used; empty when opened
};

}  // namespace ombrix::ui
