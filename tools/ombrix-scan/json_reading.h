#pragma once
// Strict reading of the tool's own JSON files: each getter throws FileError naming the file and
// the member that is missing or of the wrong kind.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace ombrix::scan_tool {

class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class JsonReader {
  public:
    JsonReader(std::filesystem::path file, std::string kind) : file_(std::move(file)), kind_(std::move(kind)) {}

    // The whole file parsed as one JSON object whose "format" is "ombrix-" `kind`.
    nlohmann::json parse() const;
    // The same, of "version" 1.
    nlohmann::json load() const;
    // Refuses the file for a "version" this build does not read.
    [[noreturn]] void fail_version(const nlohmann::json& document) const;

    const nlohmann::json& member(const nlohmann::json& object, const char* name) const;
    std::uint32_t uint32(const nlohmann::json& object, const char* name) const;
    std::uint64_t uint64(const nlohmann::json& object, const char* name) const;
    std::int64_t int64(const nlohmann::json& object, const char* name) const;
    bool boolean(const nlohmann::json& object, const char* name) const;
    std::string string(const nlohmann::json& object, const char* name) const;
    const nlohmann::json& array(const nlohmann::json& object, const char* name) const;

    [[noreturn]] void fail(const std::string& what) const;
    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::string kind_;
};

}  // namespace ombrix::scan_tool
