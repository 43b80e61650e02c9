#include "checkpoint/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "config/private_files.h"

namespace ombrix::checkpoint {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Closes on every path.
class OwnedFd {
  public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

void write_durably(const fs::path& path, std::string_view bytes) {
    config::write_private_file(path, bytes);
}

std::string read_whole(const fs::path& path) {
    // A link in the place of a kept file is no kept file: it is refused, never followed.
    OwnedFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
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
