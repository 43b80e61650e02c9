// The asset-table generator, on a small page of its own: order, binary bytes, hidden files,
// files added from elsewhere, and leaving an unchanged table untouched.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/assets.h"

namespace ombrix::web {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary that is destroyed at the end of the statement, so the text is flushed
// and the file closed before the caller starts the generator. An existing file is replaced.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(EmbeddedTable, ListsTheDirectorySortedWithoutHiddenFiles) {
    std::vector<std::string_view> paths;
    // The assets() linked into this test is the table made from the small fixture page. Comparing
    // the whole list also catches an entry too many, such as a hidden file.
    for (const auto& asset : assets()) paths.push_back(asset.path);
    EXPECT_EQ(paths,
              (std::vector<std::string_view>{"/bytes.bin", "/index.html", "/sub/b.txt", "/z.txt"}));
}

TEST(EmbeddedTable, KeepsEveryByteAndPrefersTheAddedFile) {
    const fs::path page = FIXTURE_PAGE_DIR;
    EXPECT_EQ(find("/bytes.bin")->bytes, file_bytes(page / "bytes.bin"));
    // Pins the fixture's size, so that the comparison above cannot pass on two empty or equally
    // shortened strings.
    EXPECT_EQ(find("/bytes.bin")->bytes.size(), 263u);
    EXPECT_EQ(find("/sub/b.txt")->bytes, file_bytes(page / "sub/b.txt"));
    EXPECT_EQ(find("/")->bytes, file_bytes(page / "index.html"));
    EXPECT_EQ(find("/z.txt")->bytes, file_bytes(FIXTURE_EXTRA_FILE));
}

// A directory of its own for each test, so that builds and tests running at once never share one.
fs::path make_directory() {
    // mkdtemp writes the chosen name over the X characters in place, which is why it gets the
    // string's own buffer and why pattern is the finished path afterwards.
    std::string pattern = (fs::temp_directory_path() / "ombrix-embed-assets-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Runs the real generator binary on a manifest of tab-separated lines, page path then file.
// GoogleTest builds a new fixture object for each test, so a test starts with no table from
// another one.
class Generator : public ::testing::Test {
  protected:
    void TearDown() override { fs::remove_all(directory_); }

    int generate(const std::string& manifest_text) {
        write_file(manifest_, manifest_text);
        const auto command = std::string(EMBED_ASSETS_BINARY) + " " + manifest_.string() + " " +
                             output_.string() + " 2>" + (directory_ / "stderr").string();
        // This is the status as std::system reports it, not a plain exit code; the tests only tell
        // zero from non-zero.
        return std::system(command.c_str());
    }

    // Has to be declared before the two paths below, because members are initialised in
    // declaration order and both are built from it.
    const fs::path directory_ = make_directory();
    const fs::path manifest_ = directory_ / "manifest";
    const fs::path output_ = directory_ / "table.cpp";
};

TEST_F(Generator, RewritesTheTableOnlyWhenItChanged) {
    const auto page_file = directory_ / "a.js";
    write_file(page_file, "one");
    const auto manifest_text = "/a.js\t" + page_file.string() + "\n";
    ASSERT_EQ(generate(manifest_text), 0);
    const auto first = file_bytes(output_);
    // Moving the file time back a day makes a rewrite visible even where file times are coarse;
    // two writes in quick succession could otherwise carry the same time.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(output_, long_ago);

    ASSERT_EQ(generate(manifest_text), 0);
    EXPECT_EQ(fs::last_write_time(output_), long_ago);

    write_file(page_file, "two");
    ASSERT_EQ(generate(manifest_text), 0);
    EXPECT_NE(fs::last_write_time(output_), long_ago);
    EXPECT_NE(file_bytes(output_), first);
    EXPECT_FALSE(fs::exists(output_.string() + ".tmp"));
}

TEST_F(Generator, RefusesTwoFilesForOnePathAndMissingFiles) {
    write_file(directory_ / "a.js", "one");
    const auto line = "/a.js\t" + (directory_ / "a.js").string() + "\n";
    // The same line twice is refused even though both name the same file: a path may be listed
    // once only.
    EXPECT_NE(generate(line + line), 0);
    // Has to be read before the next generate(), whose redirection overwrites the file.
    EXPECT_NE(file_bytes(directory_ / "stderr").find("two files for /a.js"), std::string::npos);
    EXPECT_NE(generate("/gone.js\t" + (directory_ / "gone.js").string() + "\n"), 0);
    EXPECT_FALSE(fs::exists(output_));
}

}  // namespace
}  // namespace ombrix::web
