// The page's files as the program carries them: lookup, Content-Types, and the table the
// build generates from web/ and the Vue package.

#include "server/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace ombrix::web {
namespace {

// Opens in binary mode and copies through istreambuf_iterator, which skips no whitespace, so the
// result is the file exactly as stored. A file that cannot be opened gives an empty string rather
// than an error; a comparison with non-empty embedded bytes then fails.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Assets, TableIsSortedByteOrderWithOneEntryPerPath) {
    const auto table = assets();
    ASSERT_FALSE(table.empty());
    // The predicate holds for a neighbouring pair that is not strictly ascending, so one search
    // finds both faults: "/b" before "/a" is out of order, and "/a" twice is a duplicate because
    // "/a" < "/a" is false. Reaching end() means neither occurs.
    EXPECT_TRUE(std::ranges::adjacent_find(table, [](const Asset& a, const Asset& b) {
                    return !(a.path < b.path);
                }) == table.end());
    for (const auto& asset : table) EXPECT_TRUE(asset.path.starts_with('/')) << asset.path;
}

TEST(Assets, HoldsEveryFileThePageNeeds) {
    for (const char* path : {"/app.js",
                             "/brand/ombrix-logo-dark.svg",
                             "/brand/ombrix-logo-light.svg",
                             "/brand/ombrix-mark-dark.ico",
                             "/brand/ombrix-mark-dark.svg",
                             "/brand/ombrix-mark-light.ico",
                             "/brand/ombrix-mark-light.svg",
                             "/components/calendar.js",
                             "/components/device_usage.js",
                             "/components/devices.js",
                             "/components/dropdown.js",
                             "/components/log.js",
                             "/components/menu.js",
                             "/components/modal.js",
                             "/components/table.js",
                             "/components/token.js",
                             "/components/update.js",
                             "/feed.js",
                             "/format.js",
                             "/index.html",
                             "/style.css",
                             "/vendor/vue.LICENSE.txt",
                             "/vendor/vue.global.prod.js"}) {
        // EXPECT rather than ASSERT lets the loop go on, so one run names all the missing paths.
        EXPECT_NE(find(path), nullptr) << path;
    }
}

TEST(Assets, CarriesFilesByteForByte) {
    const auto* vue = find("/vendor/vue.global.prod.js");
    ASSERT_NE(vue, nullptr);
    // OMBRIX_VUE_DIR has to expand to a string literal, since it is joined to the rest of the path
    // by placing the two side by side.
    EXPECT_EQ(vue->bytes, file_bytes(OMBRIX_VUE_DIR "/dist/vue.global.prod.js"));
    const auto* licence = find("/vendor/vue.LICENSE.txt");
    ASSERT_NE(licence, nullptr);
    EXPECT_EQ(licence->bytes, file_bytes(OMBRIX_VUE_DIR "/LICENSE"));
    // Icons are binary: any byte, NUL included, must survive.
    const auto* icon = find("/brand/ombrix-mark-light.ico");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->bytes, file_bytes(OMBRIX_WEB_DIR "/brand/ombrix-mark-light.ico"));
}

TEST(Assets, FormatModuleCarriesTheSiteAddress) {
    const auto* format = find("/format.js");
    ASSERT_NE(format, nullptr);
    // Both checks are needed: a build that merely dropped the placeholder would pass the first,
    // and only the second shows that the address took its place.
    EXPECT_EQ(format->bytes.find("@OMBRIX_SITE_URL@"), std::string_view::npos);
    EXPECT_NE(format->bytes.find(OMBRIX_SITE_URL), std::string_view::npos);
}

TEST(Assets, FindTakesTheRequestPathAsItIs) {
    ASSERT_NE(find("/"), nullptr);
    EXPECT_EQ(find("/")->path, "/index.html");
    // Compares pointers, not contents: "/" has to lead to the very table entry that "/index.html"
    // has, not to a second copy.
    EXPECT_EQ(find("/index.html"), find("/"));
    EXPECT_EQ(find("/app.js")->path, "/app.js");
    // No path is normalised or decoded before the lookup: letter case, dot segments, a doubled or
    // trailing slash and "%61" for "a" all miss, and so do directories. "/index.htm" sorts just
    // before "/index.html", so a search that took the nearest entry without testing for equality
    // would wrongly find it.
    for (const char* missing :
         {"", "app.js", "/APP.JS", "/components/", "/components", "/./app.js",
          "/components/../app.js", "/%61pp.js", "/app.js/", "//index.html", "/index.htm"}) {
        EXPECT_EQ(find(missing), nullptr) << missing;
    }
}

TEST(Assets, ContentTypeFollowsTheExtension) {
    // The extension is what follows the last dot of the last path segment, whatever its letter
    // case. "/app.js.map" is therefore JSON and "/archive.tar.gz" is judged by "gz", while the dot
    // in "/dir.css/file" does not count. An empty or unknown extension falls back to
    // application/octet-stream. The paths need not exist in the table.
    const std::pair<const char*, const char*> cases[] = {
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/X.ICO", "image/x-icon"},
        {"/index.html", "text/html; charset=utf-8"},
        {"/a.HTM", "text/html; charset=utf-8"},
        {"/style.css", "text/css; charset=utf-8"},
        {"/.css", "text/css; charset=utf-8"},
        {"/m.mjs", "text/javascript; charset=utf-8"},
        {"/d.json", "application/json; charset=utf-8"},
        {"/app.js.map", "application/json; charset=utf-8"},
        {"/brand/mark.svg", "image/svg+xml"},
        {"/p.png", "image/png"},
        {"/p.jpg", "image/jpeg"},
        {"/p.JPEG", "image/jpeg"},
        {"/p.gif", "image/gif"},
        {"/p.webp", "image/webp"},
        {"/vendor/vue.LICENSE.txt", "text/plain; charset=utf-8"},
        {"/f.woff", "font/woff"},
        {"/f.woff2", "font/woff2"},
        {"/m.wasm", "application/wasm"},
        {"/d.xml", "application/xml"},
        {"style.css", "text/css; charset=utf-8"},
        {"/README", "application/octet-stream"},
        {"/name.", "application/octet-stream"},
        {"/dir.js/", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/dir.css/file", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

}  // namespace
}  // namespace ombrix::web
