#pragma once
// Fake window libraries built with the tests, and program folders to place them in.

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "ui/fake_webview.h"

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

// A fresh folder standing for the program's directory; removed with everything in it.
class ProgramFolder {
  public:
    ProgramFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ombrix-ui-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ProgramFolder() { std::filesystem::remove_all(path_); }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path executable() const { return path_ / "ombrix"; }

    std::filesystem::path copy(const std::filesystem::path& from,
                               const std::string& relative) const {
        const auto target = path_ / relative;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(from, target);
        return target;
    }

    std::filesystem::path write(const std::string& relative, const std::string& text) const {
        const auto target = path_ / relative;
        std::filesystem::create_directories(target.parent_path());
        std::ofstream(target) << text;
        return target;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace ombrix::testing
