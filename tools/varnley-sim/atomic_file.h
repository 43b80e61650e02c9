#pragma once
// Writes a whole file so that readers see either the old content or the new, never a part.

#include <filesystem>
#include <string_view>

namespace ombrix::sim {

// Writes `text` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`; the temporary is removed on failure. Throws std::filesystem::filesystem_error.
void write_file_atomically(const std::filesystem::path& path, std::string_view text,
                           unsigned mode = 0644);

}  // namespace ombrix::sim
