#pragma once
// Opens addresses in the user's default browser. Thread-safe; blocks until xdg-open ends.

#include <string>

namespace ombrix::ui {

// True when xdg-open could be started and exited with status 0.
bool open_in_browser(const std::string& url);

}  // namespace ombrix::ui
