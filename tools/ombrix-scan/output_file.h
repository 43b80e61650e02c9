#pragma once
// Where a command writes a file. A new name or a regular file is written through a temporary
// file and a rename, so that no reader ever sees half of it; a device, a pipe or "-" (standard
// output) is written directly, since the rename would put a regular file in its place. A link
// is followed: the file it leads to is written and the link stays.

#include <filesystem>
#include <string>
#include <string_view>

namespace ombrix::scan_tool {

bool is_standard_output(const std::filesystem::path& path);

// Throws FileError with the sentence to show when `path` could not be written: its folder is
// missing or takes no new file, a folder stands in its place, or a link leads nowhere. Called
// before the work whose outcome the file will hold.
void check_output(const std::filesystem::path& path);
// The same for a file replaced whole again and again, as a restore point, which only a file
// can be: a device or a pipe is refused too.
void check_file_output(const std::filesystem::path& path);

// Throws FileError naming the path.
void write_output(const std::filesystem::path& path, std::string_view text);

// "FILE: what", the line that tells what was written: on standard output, or on standard error
// when the file itself went there.
void tell_written(const std::filesystem::path& path, const std::string& what);

// Creates `path` holding `text` unless the name is taken, which it never replaces, so that of
// many tasks writing at once exactly one succeeds. False when the name was taken. Throws
// FileError naming the path.
bool create_once(const std::filesystem::path& path, std::string_view text);

}  // namespace ombrix::scan_tool
