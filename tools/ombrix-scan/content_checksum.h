#pragma once
// The SHA-256 of a text, in lower-case hex: what a file of ombrix-scan carries so that a damaged
// or edited copy is told apart from what the tool wrote. It detects, it does not sign: whoever
// edits a file on purpose can compute it again.

#include <string>
#include <string_view>

namespace ombrix::scan_tool {

std::string content_checksum(std::string_view text);

}  // namespace ombrix::scan_tool
