#pragma once
// Where the program keeps its token and log files; nothing here is created by the lookup.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace ombrix::config {

// Answers an environment variable's value as a path, or nothing when it is unset or empty.
using EnvLookup = std::function<std::optional<std::filesystem::path>(std::string_view name)>;

std::optional<std::filesystem::path> config_dir();
std::optional<std::filesystem::path> config_dir(const EnvLookup& lookup);

// Creates the directory's last component with mode 0700 unless it is already a directory.
// Throws std::filesystem::filesystem_error.
void create_private_directory(const std::filesystem::path& path);

}  // namespace ombrix::config
