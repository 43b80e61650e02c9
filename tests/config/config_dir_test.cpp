/*
 * Checks where the configuration directory is looked for and how it is created. config_dir gets
 * its variables through a lookup function, so the cases supply their own environment without
 * touching the real one. The creation tests work on real directories under a temporary root that
 * is removed before and after each test.
 */
#include "config/config_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

namespace ombrix::config {
namespace {

namespace fs = std::filesystem;

TEST(ConfigDir, TakesTheFirstUsableVariable) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<fs::path> expected;
    };
    // The program's own variable comes first and is used as it is; the other two get a
    // subdirectory appended. A relative XDG_CONFIG_HOME is passed over in favour of HOME, and with
    // nothing set there is no directory at all.
    const std::vector<Case> cases = {
        {{{"OMBRIX_CONFIG_DIR", "/x/own"}, {"XDG_CONFIG_HOME", "/x/xdg"}, {"HOME", "/home/u"}},
         fs::path("/x/own")},
        {{{"XDG_CONFIG_HOME", "/x/xdg"}, {"HOME", "/home/u"}}, fs::path("/x/xdg/ombrix")},
        {{{"XDG_CONFIG_HOME", "relative/xdg"}, {"HOME", "/home/u"}},
         fs::path("/home/u/.config/ombrix")},
        {{{"HOME", "/home/u"}}, fs::path("/home/u/.config/ombrix")},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto lookup = [&](std::string_view name) -> std::optional<fs::path> {
            auto found = c.env.find(std::string(name));
            if (found == c.env.end()) return std::nullopt;
            return fs::path(found->second);
        };
        EXPECT_EQ(config_dir(lookup), c.expected);
    }
}

class PrivateDirectory : public ::testing::Test {
protected:
    // Clears what an aborted run with the same process id may have left. The root is not created
    // here, so each test starts without it.
    void SetUp() override { fs::remove_all(root_); }
    void TearDown() override { fs::remove_all(root_); }
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    fs::path root_ = fs::temp_directory_path() / ("ombrix-dir-test-" + std::to_string(getpid()));
};

TEST_F(PrivateDirectory, CreatesParentsAndAPrivateLeaf) {
    const auto leaf = root_ / "a" / "b";
    create_private_directory(leaf / "");  // a trailing separator names the same directory
    ASSERT_TRUE(fs::is_directory(leaf));
    // The mask leaves out the set-id and sticky bits; the rest must be exactly 0700.
    EXPECT_EQ(fs::status(leaf).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(PrivateDirectory, LeavesAnExistingDirectoryAlone) {
    fs::create_directories(root_);
    // Mode 0744 is wider than what a new directory gets, so the check below would notice if the
    // existing one were tightened.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    create_private_directory(root_);
    EXPECT_NE(fs::status(root_).permissions() & fs::perms::others_read, fs::perms::none);
}

TEST_F(PrivateDirectory, ThrowsWhenAFileIsInTheWay) {
    fs::create_directories(root_);
    // The temporary stream is closed at the end of the statement, so the file exists before the
    // call.
    std::ofstream(root_ / "file") << "x";
    // The exception is caught by hand because its path and message are checked too. FAIL() returns
    // from the test and does not throw, so the handler cannot mistake it for the expected error.
    try {
        create_private_directory(root_ / "file");
        FAIL() << "expected a filesystem error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.path1(), root_ / "file");
        EXPECT_NE(std::string(error.what()).find("cannot create directory"), std::string::npos);
    }
}

}  // namespace
}  // namespace ombrix::config
