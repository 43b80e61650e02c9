#pragma once
// Whole-file writes that a crash at any instant leaves either old or new, never mixed, through
// a temporary file created new (config/private_files.h); reads that never follow a link.
// Stateless.

#include <filesystem>
#include <string>
#include <string_view>

namespace ombrix::checkpoint {

// Readable by its owner only. Throws std::filesystem::filesystem_error naming the file.
void write_durably(const std::filesystem::path& path, std::string_view bytes);

// Throws std::filesystem::filesystem_error naming the file, a link included (ELOOP).
std::string read_whole(const std::filesystem::path& path);

// Renames the file beside itself as "<name>.damaged-<unix seconds>[-n]" so that nothing a
// user may want back is deleted or overwritten, and answers the new path.
std::filesystem::path move_aside(const std::filesystem::path& path);

}  // namespace ombrix::checkpoint
