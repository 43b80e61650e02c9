#include "ui/webview_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <system_error>

namespace ombrix::ui {
namespace {

constexpr const char* kLibraryName = "libombrix_webview.so";

template <typename Function>
Function* find_function(void* handle, const char* name) {
    return reinterpret_cast<Function*>(dlsym(handle, name));
}

std::string loader_error() {
    const char* text = dlerror();
    return text != nullptr ? text : "dlopen failed";
}

// The library's functions when it speaks this program's interface; else its error text.
std::optional<WebviewFunctions> accept(void* handle, const std::filesystem::path& path,
                                       std::string& error) {
    auto* abi = find_function<int()>(handle, "om_webview_abi");
    const WebviewFunctions functions{
        .run = find_function<int(const char*, const char*, int, int, const WebviewIcon*)>(
            handle, "om_webview_run"),
        .close = find_function<void()>(handle, "om_webview_close"),
        .version = find_function<const char*()>(handle, "om_webview_version"),
    };
    // Only a complete interface is asked for its number; an incomplete one counts as ABI 0.
    const bool complete = abi != nullptr && functions.run != nullptr &&
                          functions.close != nullptr && functions.version != nullptr;
    const int version = complete ? abi() : 0;
    if (version == kWebviewAbi) return functions;
    error = fmt::format("{} is not the app's WebView library (ABI {})", path.string(), version);
    return std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> library_candidates(const std::filesystem::path& executable) {
    // A bare name must still mean a file here: dlopen would search the system's paths.
    std::filesystem::path directory = executable.parent_path();
    if (directory.empty()) directory = ".";
    return {directory / kLibraryName, directory / "lib" / kLibraryName};
}

LoadedLibrary load_webview_library(const std::vector<std::filesystem::path>& candidates) {
    LoadedLibrary loaded;
    for (const auto& candidate : candidates) {
        std::error_code missing;
        if (!std::filesystem::exists(candidate, missing)) continue;
        void* handle = dlopen(candidate.c_str(), RTLD_NOW);
        if (handle == nullptr) {
            loaded.error = loader_error();
            continue;
        }
        if (auto functions = accept(handle, candidate, loaded.error)) {
            loaded.functions = functions;
            loaded.error.clear();
            return loaded;  // stays loaded: its functions are called until the process ends
        }
        dlclose(handle);
    }
    return loaded;
}

}  // namespace ombrix::ui
