/*
 * Reads, replaces and removes the file that holds the token. A write goes to a new file beside the
 * target, is flushed to disk and closed, and only then renamed into place; a failure after the
 * file was created removes it before throwing. The reader passes error codes to the filesystem
 * calls and answers nothing where it finds no token.
 */
#include "auth/token_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <system_error>

#include "config/config_dir.h"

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

// Must be called straight after the failed call, since a later one may overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Writes everything or answers the error; the file is closed either way.
std::error_code write_and_close(int fd, std::string_view text) {
    std::error_code error;
    while (!text.empty() && !error) {
        // A write may take only part of the text, so the loop goes on with the rest. After EINTR
        // nothing was taken and the same bytes are tried again.
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written >= 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
        } else if (errno != EINTR) {
            error = last_error();
        }
    }
    // Flushed before the caller renames, so the new name does not come to stand for content that
    // never reached the disk.
    if (!error && ::fsync(fd) != 0) error = last_error();
    // close can report a write error too, but an earlier error is the one kept.
    if (::close(fd) != 0 && !error) error = last_error();
    return error;
}

// Stays in the target's directory because rename cannot cross file systems. For a target named
// token and the number 0x1a2b, the name is .token.00001a2b.tmp.
fs::path temporary_beside(const fs::path& target) {
    std::random_device random;
    const auto number = static_cast<std::uint32_t>(random());
    return target.parent_path() / fmt::format(".{}.{:08x}.tmp", target.filename().string(), number);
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
    // A bare file name has no parent, and then there is no directory to create.
    if (const auto dir = path.parent_path(); !dir.empty()) config::create_private_directory(dir);

    const auto temporary = temporary_beside(path);
    // O_EXCL refuses a name that already exists, symbolic links included, and the mode applies
    // from the moment of creation.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw fs::filesystem_error("cannot create the token file", temporary, last_error());

    // The descriptor is already closed on this path, so only the name is left to remove.
    if (const auto error = write_and_close(fd, std::string(token) + "\n")) {
        ::unlink(temporary.c_str());
        throw fs::filesystem_error("cannot write the token file", temporary, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Taken before unlink, which may change errno.
        const auto error = last_error();
        ::unlink(temporary.c_str());
        throw fs::filesystem_error("cannot replace the token file", path, error);
    }
}

void remove_token_file(const fs::path& path) { fs::remove(path); }

}  // namespace ombrix::auth
