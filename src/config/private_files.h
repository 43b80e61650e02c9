#pragma once
// Files of the configuration directory, written so that a crash at any instant leaves the old
// file or the new one, never a mix, and never through a link someone put in the way: the bytes
// go to a temporary file created new beside the target (a random name; creation fails if
// anything stands there, a link included), are flushed to the disk and renamed over the target,
// and the directory is flushed so that the rename survives a power cut. The temporary files a
// crash leaves are known by their names and removed at start; a lock file says which process
// holds what it guards. Stateless but for the lock.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ombrix::config {

// What a failed write says, each followed by the path and the system's error.
struct WriteTexts {
    const char* create = "cannot create";
    const char* write = "cannot write";
    const char* replace = "cannot rename over";
};

// Readable by its owner only. Throws std::filesystem::filesystem_error; no temporary file is
// left behind.
void write_private_file(const std::filesystem::path& path, std::string_view bytes,
                        const WriteTexts& texts = {});

// ".<target's name>.<8 hex digits>.tmp" beside the target.
std::filesystem::path temporary_beside(const std::filesystem::path& target);
bool is_temporary_name(std::string_view file_name);

// Removes the temporary files in `directory` last written more than `age` ago, which no write
// under way can still own; answers how many went. Problems are logged, never thrown.
std::size_t remove_stale_temporaries(const std::filesystem::path& directory,
                                     std::chrono::seconds age = std::chrono::minutes(10));

// An exclusive lock, held by this process until the object goes: `flock` on a lock file (made
// when missing, never through a link), which the system lets go of however the process ends.
class FileLock {
  public:
    // Nothing when another holder has it. Throws std::filesystem::filesystem_error when the
    // lock file cannot be opened.
    static std::optional<FileLock> try_take(const std::filesystem::path& lock_file);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace ombrix::config
