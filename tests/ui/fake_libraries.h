#pragma once
// Fake window libraries built with the tests.

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

#include "ui/fake_webview.h"
#include "ui/program_folder.h"

namespace ombrix::testing {

inline const std::filesystem::path kGoodFake = OMBRIX_FAKE_WEBVIEW_GOOD;
inline const std::filesystem::path kAbi1Fake = OMBRIX_FAKE_WEBVIEW_ABI1;
inline const std::filesystem::path kVersionlessFake = OMBRIX_FAKE_WEBVIEW_VERSIONLESS;

// A function of a fake that the code under test has loaded from `path`.
template <typename Function>
Function* fake_function(const std::filesystem::path& path, const char* name) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) throw std::runtime_error(path.string() + " is not loaded");
    auto* function = reinterpret_cast<Function*>(dlsym(handle, name));
    dlclose(handle);  // drops only the reference taken here
    return function;
}

// The calls seen by a fake that the code under test has loaded from `path`.
inline FakeWebviewCalls& fake_calls(const std::filesystem::path& path) {
    return *fake_function<FakeWebviewCalls*()>(path, "fake_webview_calls")();
}

}  // namespace ombrix::testing
