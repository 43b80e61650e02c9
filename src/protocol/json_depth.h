#pragma once
// How deep a page's message may nest, found without parsing it: a JSON parser builds every
// level before it can refuse a text, which for 60 KB of "[" costs the server's thread a third
// of a second. Header-only and pure, so the server's edge and the command parser share it.

#include <cstddef>
#include <string_view>

namespace ombrix::protocol {

// A page's command is one flat object; the rest is room to spare.
inline constexpr std::size_t kPageMessageDepth = 8;
inline constexpr std::string_view kNestedTooDeeply = "the message is nested too deeply";

// Whether `text` opens more than `limit` arrays or objects inside one another. Brackets inside
// strings do not count; a text that is not JSON at all is left to the parser.
constexpr bool nested_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace ombrix::protocol
