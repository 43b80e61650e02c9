#include "config/private_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <regex>
#include <system_error>
#include <utility>

namespace ombrix::config {
namespace {

namespace fs = std::filesystem;

constexpr int kNamesTried = 16;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Closes on every path; `close` answers the error of the close itself.
class OwnedFd {
  public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&&) = delete;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int close() { return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno; }

  private:
    int fd_;
};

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

// A new file of a fresh random name; a name that exists (a crash's leftover, or a link someone
// placed) is never opened, only passed over.
std::pair<OwnedFd, fs::path> create_temporary(const fs::path& target, const char* what) {
    for (int tries = 0;; ++tries) {
        fs::path temporary = temporary_beside(target);
        const int fd = ::open(temporary.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return {OwnedFd(fd), std::move(temporary)};
        if (errno != EEXIST || tries + 1 == kNamesTried) fail(what, temporary, errno);
    }
}

}  // namespace

fs::path temporary_beside(const fs::path& target) {
    std::random_device random;
    const auto number = static_cast<std::uint32_t>(random());
    return target.parent_path() / fmt::format(".{}.{:08x}.tmp", target.filename().string(), number);
}

bool is_temporary_name(std::string_view file_name) {
    static const std::regex pattern(R"(^\..+\.[0-9a-f]{8}\.tmp$)");
    return std::regex_match(file_name.begin(), file_name.end(), pattern);
}

void write_private_file(const fs::path& path, std::string_view bytes, const WriteTexts& texts) {
    auto [file, temporary] = create_temporary(path, texts.create);
    int error = write_all(file.get(), bytes);
    if (!error && ::fsync(file.get()) != 0) error = errno;
    const int closed = file.close();
    if (!error) error = closed;
    if (error) {
        ::unlink(temporary.c_str());
        fail(texts.write, temporary, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        ::unlink(temporary.c_str());
        fail(texts.replace, path, error);
    }
    flush_directory(path.has_parent_path() ? path.parent_path() : fs::path("."));
}

std::size_t remove_stale_temporaries(const fs::path& directory, std::chrono::seconds age) {
    std::size_t removed = 0;
    std::error_code error;
    fs::directory_iterator entries(directory, error);
    if (error) return 0;  // no directory yet: nothing to tidy
    const auto oldest = fs::file_time_type::clock::now() - age;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!is_temporary_name(name) || !entry.is_regular_file(error)) continue;
        const auto written = entry.last_write_time(error);
        if (error || written > oldest) continue;
        if (fs::remove(entry.path(), error)) {
            ++removed;
            spdlog::info("Removed {}, left by a write that never finished", entry.path().string());
        } else if (error) {
            spdlog::warn("The unfinished file {} cannot be removed: {}", entry.path().string(),
                         error.message());
        }
    }
    return removed;
}

std::optional<FileLock> FileLock::try_take(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot open the lock file", file, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return std::nullopt;
        fail("cannot lock", file, error);
    }
    return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace ombrix::config
