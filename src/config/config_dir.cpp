/*
 * Finds the configuration directory by asking a replaceable lookup for three variables in order of
 * preference. The default lookup reads the environment and, for HOME alone, falls back to the
 * password database. Creating a directory is a separate step, which the caller takes only when it
 * needs one.
 */
#include "config/config_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "config/constants.h"

namespace ombrix::config {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> environment_path(std::string_view name) {
    // The copy supplies the terminating null that getenv needs and a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> password_database_home() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no limit to suggest, hence the fixed size.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives a return value of 0 with `found` null, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    // pw_dir points into `buffer`, so the path must copy it before the function returns.
    return fs::path(found->pw_dir);
}

std::optional<fs::path> real_lookup(std::string_view name) {
    auto value = environment_path(name);
    if (!value && name == "HOME") return password_database_home();
    return value;
}

}  // namespace

std::optional<fs::path> config_dir() { return config_dir(real_lookup); }

std::optional<fs::path> config_dir(const EnvLookup& lookup) {
    if (auto explicit_dir = lookup("OMBRIX_CONFIG_DIR"); explicit_dir && !explicit_dir->empty()) {
        return explicit_dir;
    }
    // A relative value is skipped and HOME is tried next; "/home/u/conf" gives
    // "/home/u/conf/ombrix".
    if (auto xdg = lookup("XDG_CONFIG_HOME"); xdg && xdg->has_root_directory()) {
        return *xdg / config::kConfigDirName;
    }
    if (auto home = lookup("HOME"); home && !home->empty()) {
        return *home / ".config" / config::kConfigDirName;
    }
    return std::nullopt;
}

void create_private_directory(const fs::path& path) {
    // "a/b/" has no file name, and its parent path is "a/b", the directory meant.
    const fs::path target = path.has_filename() ? path : path.parent_path();
    std::error_code ignored;
    if (fs::is_directory(target, ignored)) return;
    // Missing parents get the default permissions; mode 0700 applies to the last component alone.
    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    if (::mkdir(target.c_str(), 0700) == 0) return;
    // Saved at once, because the is_directory call below may overwrite errno.
    const int error = errno;
    // Something else may have created the directory since the first check; a plain file of that
    // name still fails.
    if (error == EEXIST && fs::is_directory(target, ignored)) return;
    throw fs::filesystem_error("cannot create directory", target,
                               std::error_code(error, std::generic_category()));
}

}  // namespace ombrix::config
