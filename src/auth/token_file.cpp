#include "auth/token_file.h"

#include <fstream>

#include "config/config_dir.h"
#include "config/private_files.h"

namespace ombrix::auth {
namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& text) {
    constexpr std::string_view kBlank = " \t\r\n";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string::npos) return "";
    // For a space, "om_x" and a line end, first is 1 and the last kept position is 4, so 4 - 1 + 1
    // = 4 characters remain.
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

std::optional<StoredToken> read_token_file(const fs::path& path) {
    std::error_code error;
    // Any error also gives false here, so an unreachable path counts as no file.
    if (!fs::is_regular_file(path, error)) return std::nullopt;

    StoredToken stored;
    // A single bit for the group or others is enough: mode 0640 has 0040 in common with this mask.
    constexpr auto kOthers = fs::perms::group_all | fs::perms::others_all;
    // A token others could read is made private before anything else, even if it proves unusable.
    if ((fs::status(path, error).permissions() & kOthers) != fs::perms::none) {
        // Sets exactly 0600 whatever the mode was. The call clears error on success, so the next
        // line can tell the result from it.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace, error);
        stored.permissions = error ? PermissionFix::failed : PermissionFix::fixed;
    }

    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::string line;
    std::getline(file, line);
    stored.value = trimmed(line);
    if (stored.value.empty()) return std::nullopt;
    return stored;
}

void write_token_file(const fs::path& path, std::string_view token) {
    if (const auto dir = path.parent_path(); !dir.empty()) config::create_private_directory(dir);
    config::write_private_file(path, std::string(token) + "\n",
                               {.create = "cannot create the token file",
                                .write = "cannot write the token file",
                                .replace = "cannot replace the token file"});
}

void remove_token_file(const fs::path& path) { fs::remove(path); }

}  // namespace ombrix::auth
