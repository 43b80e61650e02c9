/*
 * Writes, reads and sets aside whole files with POSIX calls, reporting a failed call as a
 * filesystem_error built from its errno. New content first goes to a neighbour named with ".tmp"
 * and takes the target's name by rename, so a failure before that leaves the old file as it was.
 * Descriptors live in OwnedFd, which closes them when an exception leaves the function. Nothing
 * here locks: two writers of one path would share the same temporary, so callers must take turns.
 */
#include "checkpoint/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

namespace ombrix::checkpoint {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Closes on every path; the first error of write, fsync or close wins.
class OwnedFd {
  public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Gives up the descriptor before closing it, so the destructor cannot close the same number
    // again, even when close reports an error.
    int close() { return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno; }

  private:
    int fd_;
};

// Answers 0 or the errno of the failed write. A write may take fewer bytes than offered, so the
// loop drops what was taken and offers the rest.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return 0;
}

void flush_directory(const fs::path& directory) {
    OwnedFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) fail("cannot open the directory", directory, errno);
    if (::fsync(dir.get()) != 0) fail("cannot flush the directory", directory, errno);
}

}  // namespace

void write_durably(const fs::path& path, std::string_view bytes) {
    fs::path temporary = path;
    temporary += ".tmp";
    {
        // O_TRUNC empties a temporary that an earlier crash left behind.
        OwnedFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (file.get() < 0) fail("cannot create", temporary, errno);
        int error = write_all(file.get(), bytes);
        if (!error && ::fsync(file.get()) != 0) error = errno;
        const int closed = file.close();
        if (!error) error = closed;
        if (error) {
            ::unlink(temporary.c_str());
            fail("cannot write", temporary, error);
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Kept before unlink, which may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("cannot rename over", path, error);
    }
    // A bare file name has an empty parent path, which open would refuse, hence ".". A throw from
    // here comes after the rename, so the target already has the new content.
    flush_directory(path.has_parent_path() ? path.parent_path() : fs::path("."));
}

std::string read_whole(const fs::path& path) {
    OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) fail("cannot open", path, errno);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("cannot read", path, errno);
        }
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

fs::path move_aside(const fs::path& path) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Within one second the names tried are ".damaged-<now>", then "-1", "-2" and so on after it;
    // only a name already taken leads to the next try.
    for (int n = 0;; ++n) {
        fs::path aside = path;
        aside += ".damaged-" + std::to_string(now) + (n == 0 ? "" : "-" + std::to_string(n));
        // A hard link never replaces an existing name, unlike a rename.
        if (::link(path.c_str(), aside.c_str()) == 0) {
            // If this fails, the file is left under both names and nothing is lost.
            if (::unlink(path.c_str()) != 0) fail("cannot move aside", path, errno);
            return aside;
        }
        if (errno != EEXIST) fail("cannot move aside", path, errno);
    }
}

}  // namespace ombrix::checkpoint
