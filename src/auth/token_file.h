#pragma once
// The private token file: one line, mode 0600, replaced atomically. Failures to write or remove
// throw std::filesystem::filesystem_error; reading never throws.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::auth {

enum class PermissionFix { unchanged, fixed, failed };

struct StoredToken {
    std::string value;  // the first line, trimmed; not checked
    PermissionFix permissions = PermissionFix::unchanged;
};

// Makes a file readable by others private before reading it. Nothing when there is no
// regular file, it cannot be opened, or its first line is blank.
std::optional<StoredToken> read_token_file(const std::filesystem::path& path);

// Writes a temporary file created private and renames it over the target; a reader sees the
// old file or the whole new one, and no temporary is left behind on failure.
void write_token_file(const std::filesystem::path& path, std::string_view token);

// A missing file is no error.
void remove_token_file(const std::filesystem::path& path);

}  // namespace ombrix::auth
