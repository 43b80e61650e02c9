/*
 * Finds an embedded file by its exact request path and picks a Content-Type from a path's
 * extension. The two steps are separate: a caller that looked up "/" has to pass on the path of
 * the asset it found, because "/" has no extension and would give the octet-stream type.
 */
#include "server/assets.h"

#include <algorithm>
#include <array>
#include <utility>

namespace ombrix::web {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kIndexFile = "index.html";

// Keys are lower-case and carry no dot. The size is written by hand and must follow the entries: a
// larger number would leave pairs of empty texts at the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kMimeTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"map", "application/json; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"txt", "text/plain; charset=utf-8"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"wasm", "application/wasm"},
    {"xml", "application/xml"},
}};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// A path ending in "/" names its index file, without building a new string.
bool names(const Asset& asset, std::string_view path) {
    if (!path.ends_with('/')) return asset.path == path;
    // "/docs/" matches "/docs/index.html", 6 + 10 = 16 characters; the size test rules out
    // "/docs/old/index.html", which has the same start and end.
    return asset.path.size() == path.size() + kIndexFile.size() && asset.path.starts_with(path) &&
           asset.path.ends_with(kIndexFile);
}

}  // namespace

std::span<const Asset> assets() { return detail::embedded_assets(); }

const Asset* find(std::string_view path) {
    if (!path.starts_with('/')) return nullptr;
    const auto table = assets();
    const auto found =
        std::ranges::find_if(table, [path](const Asset& asset) { return names(asset, path); });
    return found == table.end() ? nullptr : &*found;
}

std::string_view mime_type_for(std::string_view path) {
    const auto slash = path.rfind('/');
    // Cutting at the last slash first keeps a dot in a directory name from counting:
    // "/v1.2/readme" has no extension.
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return kOctetStream;
    const auto extension = name.substr(dot + 1);
    if (extension.empty()) return kOctetStream;
    for (const auto& [known, type] : kMimeTypes) {
        if (equal_ignoring_ascii_case(extension, known)) return type;
    }
    return kOctetStream;
}

}  // namespace ombrix::web
