#pragma once
// Finds and loads the window library, accepting only the interface this program speaks. A
// library once accepted stays loaded for the life of the process. Not thread-safe.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::ui {

// The icon record the window library reads; the pixels stay owned by the caller.
struct WebviewIcon {
    std::int32_t width;
    std::int32_t height;
    const unsigned char* pixels;
};

struct WebviewFunctions {
    int (*run)(const char* url, const char* title, int width, int height, const WebviewIcon* icon);
    void (*close)();
    const char* (*version)();
};

struct LoadedLibrary {
    std::optional<WebviewFunctions> functions;  // set when a candidate was accepted
    std::string error;  // the last candidate's error; empty when no candidate file existed
};

inline constexpr int kWebviewAbi = 2;

// Next to the program, then in its "lib" subdirectory.
std::vector<std::filesystem::path> library_candidates(const std::filesystem::path& executable);

// Tries the candidates in order and stops at the first one accepted.
LoadedLibrary load_webview_library(const std::vector<std::filesystem::path>& candidates);

}  // namespace ombrix::ui
