// The configuration directory's writes and housekeeping: a link where a writer's temporary or
// target stood is never written through, the temporary files a crash left are removed once
// they are old, and the lock lets one holder at a time have a directory.

#include "config/private_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace ombrix::config {
namespace {

namespace fs = std::filesystem;

using ombrix::testing::TempDir;

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PrivateFiles, ALinkInTheWayIsNeverWrittenThrough) {
    TempDir dir;
    const fs::path theirs = dir.path / "someone-elses";
    std::ofstream(theirs) << "keep me";
    // Where a writer of old put its temporary, and where a target stands: both links.
    fs::create_symlink(theirs, dir.path / "search.tmp");
    fs::create_symlink(theirs, dir.path / "search");
    write_private_file(dir.path / "search", "new bytes");
    EXPECT_EQ(read(theirs), "keep me");
    EXPECT_FALSE(fs::is_symlink(dir.path / "search"));
    EXPECT_EQ(read(dir.path / "search"), "new bytes");
    EXPECT_EQ(fs::status(dir.path / "search").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    int temporaries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        temporaries += is_temporary_name(entry.path().filename().string());
    }
    EXPECT_EQ(temporaries, 0);
}

TEST(PrivateFiles, OnlyOldTemporariesOfOurNamesAreRemoved) {
    TempDir dir;
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    struct Case {
        std::string name;
        bool backdated;
        bool stays;
    };
    const Case cases[] = {
        {".auth.0badf00d.tmp", true, false},   // a kill during set_token
        {".search-7.1234abcd.tmp", true, false},
        {".auth.0badf00e.tmp", false, true},   // a write that may still be under way
        {"auth", true, true},
        {"notes.tmp", true, true},             // not one of ours
        {".auth.0BADF00D.tmp", true, true},
    };
    for (const Case& c : cases) {
        std::ofstream(dir.path / c.name) << "x";
        if (c.backdated) fs::last_write_time(dir.path / c.name, old);
    }
    EXPECT_EQ(remove_stale_temporaries(dir.path), 2u);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir.path / c.name), c.stays) << c.name;
    EXPECT_EQ(remove_stale_temporaries(dir.path / "missing"), 0u);
}

TEST(PrivateFiles, OneHolderAtATime) {
    TempDir dir;
    const fs::path lock_file = dir.path / ".lock";
    auto first = FileLock::try_take(lock_file);
    ASSERT_TRUE(first);
    EXPECT_FALSE(FileLock::try_take(lock_file));  // a second open of the file, as another copy
    FileLock moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(FileLock::try_take(lock_file));
    { FileLock gone = std::move(moved); }
    EXPECT_TRUE(FileLock::try_take(lock_file));
    fs::create_symlink(dir.path / "elsewhere", dir.path / "linked");
    EXPECT_THROW(FileLock::try_take(dir.path / "linked"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir.path / "elsewhere"));
}

}  // namespace
}  // namespace ombrix::config
