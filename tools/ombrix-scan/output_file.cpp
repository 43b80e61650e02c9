/*
 * Resolves an output path to standard output, a device or pipe, or a file in a folder, and checks
 * or writes it accordingly. The checks run the same resolving steps as the write, so a command can
 * call them before its long work and meet most refusals early. System failures end as a FileError
 * that names the path. Creating a name once goes its own way: it links a finished temporary file
 * to the name instead of replacing what is there.
 */
#include "output_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "checkpoint/durable_file.h"
#include "json_reading.h"

namespace ombrix::scan_tool {
namespace {

namespace fs = std::filesystem;

std::string reason(int error) { return std::error_code(error, std::generic_category()).message(); }

[[noreturn]] void refuse(const fs::path& path, const std::string& what) {
    throw FileError(fmt::format("{} {}", path.string(), what));
}

fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// Follows a link to its end, so that the later rename replaces the file it leads to and not the
// link itself. The canonical form exists only for a target that exists, so a dangling link is
// refused here.
fs::path target_of(const fs::path& path) {
    std::error_code error;
    if (!fs::is_symlink(path, error)) return path;
    const fs::path target = fs::canonical(path, error);
    if (error) refuse(path, fmt::format("is a link that leads nowhere ({})", error.message()));
    return target;
}

// True for a device or a pipe, false for a regular file or a name not yet taken.
bool is_special(const fs::path& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;  // the folder check tells why
        refuse(target, "cannot be looked at: " + reason(errno));
    }
    if (S_ISREG(info.st_mode)) return false;
    if (S_ISDIR(info.st_mode)) refuse(target, "is a folder: give a file name");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISFIFO(info.st_mode)) return true;
    refuse(target, "is neither a file nor a device that can be written");
}

// The temporary file and the rename need a new file in the folder; only making one tells for
// sure (a disk mounted read-only, a network share that maps root to nobody).
void check_folder_takes_files(const fs::path& file) {
    const fs::path folder = folder_of(file);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        refuse(file, fmt::format("cannot be written: its folder {} {}", folder.string(),
                                 errno == ENOENT ? "does not exist" : "cannot be reached (" + reason(errno) + ")"));
    }
    if (!S_ISDIR(info.st_mode)) refuse(file, fmt::format("cannot be written: {} is not a folder", folder.string()));
    std::string probe = (folder / ".ombrix-scan-probe-XXXXXX").string();
    // mkstemp writes the name it chose over the XXXXXX, so the string must be writable, and
    // afterwards it holds the name to unlink.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        refuse(file, fmt::format("cannot be written: no file can be made in {} ({})", folder.string(), reason(errno)));
    }
    ::close(fd);
    ::unlink(probe.c_str());
}

// So that the new name itself survives a power cut.
void flush_folder(const fs::path& file) {
    const int fd = ::open(folder_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // errno is read before the close below, which could overwrite it. When the open failed, fsync
    // is skipped and errno is still that of the open.
    const int error = fd < 0 || ::fsync(fd) != 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    if (error != 0) refuse(file, "cannot be kept: its folder cannot be flushed (" + reason(error) + ")");
}

void write_directly(const fs::path& target, std::string_view text) {
    // Without O_CREAT a target that has vanished since it was looked at is an error, not a new
    // regular file. O_NOCTTY keeps a terminal from becoming the process's controlling one.
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (file == nullptr) {
        const int error = errno;
        // A stream that was never made does not own the descriptor, so it is closed here;
        // otherwise fclose closes it.
        if (fd >= 0) ::close(fd);
        refuse(target, "cannot be opened: " + reason(error));
    }
    const bool wrote = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Saved because fclose may change errno before the message is built.
    const int write_error = errno;
    // Short texts may sit in the stream's buffer until now, so a failed write can first show up as
    // a failed close.
    const bool closed = std::fclose(file) == 0;
    if (!wrote || !closed) refuse(target, "cannot be written: " + reason(wrote ? errno : write_error));
}

}  // namespace

bool is_standard_output(const fs::path& path) { return path == "-"; }

void check_output(const fs::path& path) {
    if (is_standard_output(path)) return;
    const fs::path target = target_of(path);
    // A device or pipe is opened in place, so its own write permission counts and its folder plays
    // no part.
    if (!is_special(target)) {
        check_folder_takes_files(target);
    } else if (::access(target.c_str(), W_OK) != 0) {
        refuse(path, "cannot be written: " + reason(errno));
    }
}

void check_file_output(const fs::path& path) {
    const fs::path target = target_of(path);
    if (is_standard_output(path) || is_special(target)) refuse(path, "is not a file: give a file name");
    check_folder_takes_files(target);
}

void write_output(const fs::path& path, std::string_view text) {
    if (is_standard_output(path)) {
        // The flush brings out errors that buffering would otherwise hide until the process exits.
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
            throw FileError("the standard output cannot be written: " + reason(errno));
        }
        return;
    }
    const fs::path target = target_of(path);
    if (is_special(target)) return write_directly(target, text);
    try {
        checkpoint::write_durably(target, text);
    } catch (const fs::filesystem_error& error) {
        // Names the path as the user gave it, even when a link led the write elsewhere.
        refuse(path, "cannot be written: " + error.code().message());
    }
}

void tell_written(const fs::path& path, const std::string& what) {
    const bool printed = is_standard_output(path);
    std::fputs(fmt::format("{}: {}\n", printed ? "standard output" : path.string(), what).c_str(),
               printed ? stderr : stdout);
}

bool create_once(const fs::path& path, std::string_view text) {
    // The temporary file shares the folder because a hard link cannot cross file systems.
    std::string temporary = (folder_of(path) / ".ombrix-scan-XXXXXX").string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) refuse(path, "cannot be made: " + reason(errno));
    ::close(fd);
    try {
        checkpoint::write_durably(temporary, text);
    } catch (const fs::filesystem_error& error) {
        ::unlink(temporary.c_str());
        refuse(path, "cannot be made: " + error.code().message());
    }
    // link() never replaces a name: of many tasks linking at once, one wins.
    const bool made = ::link(temporary.c_str(), path.c_str()) == 0;
    // A taken name is an outcome, not an error. errno is kept before the unlink can change it.
    const int error = made || errno == EEXIST ? 0 : errno;
    ::unlink(temporary.c_str());
    if (error != 0) refuse(path, "cannot be made: " + reason(error));
    if (made) flush_folder(path);
    return made;
}

}  // namespace ombrix::scan_tool
