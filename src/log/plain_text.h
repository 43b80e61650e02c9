#pragma once
// Log lines go to a terminal and a file, and many carry text from the site: a control
// character in it could rewrite the terminal or forge lines, so every one is written escaped.

#include <spdlog/pattern_formatter.h>

#include <memory>
#include <string>
#include <string_view>

namespace ombrix::log {

// `text` with C0 controls, DEL and the UTF-8 C1 controls written as escapes ("\n", "\x1b",
// "\u009b"); every other byte as it is.
std::string escape_controls(std::string_view text);

// A formatter for `pattern` whose "%*" is the message, escaped.
std::unique_ptr<spdlog::formatter> escaping_formatter(const std::string& pattern);

}  // namespace ombrix::log
