#pragma once
// A temporary folder standing for the program's own, for placing files the program looks for.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace ombrix::testing {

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
