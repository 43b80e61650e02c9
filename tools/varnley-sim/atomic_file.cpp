/*
 * Creates or truncates the path plus ".tmp", then runs write, fsync, close and rename in that
 * order, so the final name changes hands only after the data is flushed. A failing call goes
 * through fail, which throws with that call's errno. Up to the flush, the catch block closes the
 * descriptor and removes the temporary; close and rename have their own cleanup.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ombrix::sim {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

void write_all(int fd, std::string_view text, const std::filesystem::path& path) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", path, errno);
        }
        // One write may take only part of the text: if 4 of 10 bytes go out, the loop continues
        // with the other 6.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view text,
                           unsigned mode) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) fail("cannot create", temporary, errno);
    try {
        write_all(fd, text, temporary);
        if (::fsync(fd) != 0) fail("cannot flush", temporary, errno);
    } catch (...) {
        ::close(fd);
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
    const int closed = ::close(fd);
    const int close_error = errno;
    if (closed != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // Chosen before remove runs, because that may change errno.
        const int error = closed != 0 ? close_error : errno;
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        fail(closed != 0 ? "cannot close" : "cannot rename", path, error);
    }
}

}  // namespace ombrix::sim
