#pragma once
// The sentences that explain why the app window cannot be used. Pure functions.

#include <string>

namespace ombrix::ui {

struct Environment {
    bool library_loaded = false;
    std::string library_error;  // the last loading error; empty when no candidate file existed
    bool display = false;
};

// Empty when the window can be tried.
std::string fallback_reason(const Environment& environment);

// The words for a result code of the window library.
std::string webview_error_text(int code);

}  // namespace ombrix::ui
