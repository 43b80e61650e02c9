/*
 * Tests the token file on a real file system: reading, tightening its permissions, saving,
 * removing, and its place in resolve(). Each case gets a fresh temporary directory, in which the
 * token file's own parent directory does not exist at first. Cases that need content write it
 * through the fixture with a chosen mode, then check the returned values, the mode and the names
 * left in the directory. Failures are provoked with directories and overlong names instead of
 * permissions, which would not stop root.
 */
#include "auth/token_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "auth/token.h"

namespace ombrix::auth {
namespace {
namespace fs = std::filesystem;

const std::string kToken = "om_" + std::string(64, 'a');
const std::string kSecond = "om_" + std::string(60, 'b') + "CDEF";

class TokenFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable string
        // and is read back only after the call.
        std::string pattern = (fs::temp_directory_path() / "ombrix-token-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        file_ = dir_ / "config" / "auth";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void put(const std::string& content, fs::perms mode) {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_, std::ios::binary) << content;
        // The mode is set after writing because the umask affects the mode a new file gets;
        // replacing it makes the outcome exact.
        fs::permissions(file_, mode, fs::perm_options::replace);
    }

    fs::perms mode() const { return fs::status(file_).permissions() & fs::perms::mask; }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        // Directory iteration has no fixed order. The names are left unsorted, as the cases here
        // expect one name or none.
        for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path dir_;
    fs::path file_;
};

// Mode 0600; kShared below adds read access for group and others, which gives 0644.
constexpr auto kPrivate = fs::perms::owner_read | fs::perms::owner_write;
constexpr auto kShared = kPrivate | fs::perms::group_read | fs::perms::others_read;

TEST_F(TokenFileTest, ReadsTheTrimmedFirstLine) {
    // Covers a Windows line end, blanks on both sides with a further line after them, and a file
    // without any newline.
    for (const auto& content : {kToken + "\r\n", "  \t" + kToken + "  \nsecond line\n", kToken}) {
        put(content, kPrivate);
        const auto stored = read_token_file(file_);
        ASSERT_TRUE(stored) << content;
        EXPECT_EQ(stored->value, kToken);
        EXPECT_EQ(stored->permissions, PermissionFix::unchanged);
    }
}

TEST_F(TokenFileTest, GivesNothingForABlankFirstLineOrNoFile) {
    EXPECT_FALSE(read_token_file(file_));
    // Only the first line counts: a token on the second line is not looked for.
    put("\n" + kToken + "\n", kPrivate);
    EXPECT_FALSE(read_token_file(file_));
    put(" \r\n", kPrivate);
    EXPECT_FALSE(read_token_file(file_));
    // A directory in place of the file also gives nothing, without throwing.
    EXPECT_FALSE(read_token_file(file_.parent_path()));
    const auto resolution = resolve("", "", file_);
    EXPECT_EQ(resolution.token.source, Source::none);
    // The file still holds only blanks at this point. That counts as no token, not as a malformed
    // one, so there is no warning.
    EXPECT_TRUE(resolution.warnings.empty());
}

TEST_F(TokenFileTest, MakesASharedFilePrivateBeforeReadingIt) {
    // The content is no token, yet the permissions are still tightened. Both warnings are
    // expected, the one about permissions first.
    put("not a token\n", kShared);
    const auto resolution = resolve("", "", file_);
    EXPECT_EQ(mode(), kPrivate);
    EXPECT_EQ(resolution.token.source, Source::none);
    EXPECT_EQ(
        resolution.warnings,
        (std::vector<std::string>{
            file_.string() + " was readable by other users; it is now readable by its owner only",
            file_.string() + " does not hold an access token (om_ followed by 64 hex "
                             "characters) and is ignored"}));

    put(kToken + "\n", kShared);
    const auto stored = read_token_file(file_);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->permissions, PermissionFix::fixed);
    // The read above has already made the file private; resolving it again finds the valid token.
    EXPECT_EQ(resolve("", "", file_).token.source, Source::file);
}

TEST_F(TokenFileTest, ResolvesTheFileOnlyAfterCommandLineAndEnvironment) {
    put(kToken + "\n", kPrivate);
    auto resolution = resolve("", "", file_);
    EXPECT_EQ(resolution.token.value, kToken);
    EXPECT_EQ(resolution.token.source, Source::file);
    EXPECT_TRUE(resolution.warnings.empty());
    // The file holds a valid token throughout, so these two lines show that the environment and
    // the command line each win over it.
    EXPECT_EQ(resolve("", kSecond, file_).token.source, Source::env);
    EXPECT_EQ(resolve(kSecond, "", file_).token.source, Source::cli);
}

TEST_F(TokenFileTest, SavingTwiceLeavesOnePrivateFileWithTheSecondToken) {
    // The first save also has to create the missing parent directory; the second replaces an
    // existing file.
    write_token_file(file_, kToken);
    write_token_file(file_, kSecond);
    EXPECT_EQ(entries(), std::vector<std::string>{"auth"});
    EXPECT_EQ(mode(), kPrivate);
    // The directory is created with mode 0700, open to its owner only.
    EXPECT_EQ(fs::status(file_.parent_path()).permissions() & fs::perms::mask,
              fs::perms::owner_all);
    std::ifstream file(file_, std::ios::binary);
    // The empty braces are the end-of-stream iterator, so the whole file is compared, including
    // the newline added after the token.
    const std::string content{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(content, kSecond + "\n");
}

TEST_F(TokenFileTest, AFailedRenameLeavesNoTemporary) {
    fs::create_directories(file_ / "occupied");  // a directory that is not empty cannot be replaced
    try {
        write_token_file(file_, kToken);
        ADD_FAILURE() << "saved over a directory";
    } catch (const fs::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("cannot replace the token file"),
                  std::string::npos)
            << error.what();
        // The error names the token file itself, not the temporary that was to replace it.
        EXPECT_EQ(error.path1(), file_);
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"auth"});
}

TEST_F(TokenFileTest, ATemporaryThatCannotBeCreatedIsReported) {
    // The name fits, but the temporary's longer name does not: creation fails, even for root.
    const auto target = file_.parent_path() / std::string(250, 'a');
    // The parent is created beforehand so that the length of the name is the only reason left to
    // fail: file names are commonly limited to 255 bytes, and 250 leaves little room for a suffix.
    fs::create_directories(target.parent_path());
    try {
        write_token_file(target, kToken);
        ADD_FAILURE() << "saved";
    } catch (const fs::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("cannot create the token file"), std::string::npos)
            << error.what();
        EXPECT_EQ(error.code(), std::errc::filename_too_long);
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(TokenFileTest, RemovingAMissingFileIsNoError) {
    write_token_file(file_, kToken);
    remove_token_file(file_);
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_NO_THROW(remove_token_file(file_));
    // A missing file is fine, but something that cannot be removed, such as a directory with
    // content, must be reported.
    fs::create_directories(file_ / "occupied");
    EXPECT_THROW(remove_token_file(file_), fs::filesystem_error);
}

}  // namespace
}  // namespace ombrix::auth
