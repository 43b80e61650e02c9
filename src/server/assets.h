#pragma once
// The page's files, compiled into the program: an immutable table sorted by request path,
// with static storage, safe to read from any thread.

#include <span>
#include <string_view>

namespace ombrix::web {

struct Asset {
    std::string_view path;   // request path, beginning with "/"
    std::string_view bytes;  // the file's contents, any bytes
};

namespace detail {
// Defined by the source that the build generates from web/.
std::span<const Asset> embedded_assets();
}  // namespace detail

std::span<const Asset> assets();

// The asset served for a request path ("/" and "/dir/" mean their index.html), or null. The
// path is taken as it is: no percent decoding, no "." or ".." resolution.
const Asset* find(std::string_view path);

// The Content-Type for a path, chosen by its extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace ombrix::web
