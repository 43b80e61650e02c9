// Opening addresses through xdg-open, with stand-ins for it on a PATH the test controls.

#include "ui/browser.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/program_folder.h"

namespace ombrix::ui {
namespace {

using testing::ProgramFolder;

// Puts `folder` alone on PATH for the life of the object.
class PathOnly {
  public:
    explicit PathOnly(const std::filesystem::path& folder) {
        if (const char* path = std::getenv("PATH")) saved_ = path;
        setenv("PATH", folder.c_str(), 1);
    }
    ~PathOnly() { setenv("PATH", saved_.c_str(), 1); }
    PathOnly(const PathOnly&) = delete;
    PathOnly& operator=(const PathOnly&) = delete;

  private:
    std::string saved_;
};

void install_script(const ProgramFolder& folder, const std::string& body) {
    const auto script = folder.write("xdg-open", "#!/bin/sh\n" + body);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(OpenInBrowser, FailsWithoutXdgOpen) {
    const ProgramFolder folder;
    const PathOnly path(folder.path());
    EXPECT_FALSE(open_in_browser("http://127.0.0.1:8787/"));
}

TEST(OpenInBrowser, FailsWhenXdgOpenFails) {
    const ProgramFolder folder;
    install_script(folder, "exit 3\n");
    const PathOnly path(folder.path());
    EXPECT_FALSE(open_in_browser("http://127.0.0.1:8787/"));
}

// The address arrives as one argument, untouched by any shell; the output goes nowhere; and
// the signals this program blocks or ignores are back to normal for the browser.
TEST(OpenInBrowser, HandsOverTheAddressAloneWithOrdinarySignals) {
    const ProgramFolder folder;
    const auto record = folder.path() / "record";
    // Expansions happen before the redirection: readlink sees the script's own output. The
    // signal masks are grep's own, which it inherits as any program the script starts would:
    // the shell's, read while it waits for grep, show the mask of that wait.
    install_script(folder,
                   "printf '%s|%s\\n%s\\n' \"$#\" \"$1\" "
                   "\"$(/bin/readlink /proc/$$/fd/1 /proc/$$/fd/2)\" > '" +
                       record.string() + "'\n" +
                       "/bin/grep -E '^Sig(Blk|Ign)' /proc/self/status >> '" + record.string() +
                       "'\n" + "echo noise\necho noise >&2\n");
    const PathOnly path(folder.path());
    const std::string url = "https://varnley.com/app/?a=1&b='2' $(touch x);y";

    sigset_t blocked;
    sigset_t saved;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved);
    const auto previous_pipe = std::signal(SIGPIPE, SIG_IGN);
    const bool opened = open_in_browser(url);
    std::signal(SIGPIPE, previous_pipe);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);

    EXPECT_TRUE(opened);
    std::istringstream lines(read_file(record));
    std::string arguments, out, err, blocked_line, ignored_line;
    std::getline(lines, arguments);
    std::getline(lines, out);
    std::getline(lines, err);
    EXPECT_EQ(arguments, "1|" + url);
    EXPECT_EQ(out, "/dev/null");
    EXPECT_EQ(err, "/dev/null");
    lines >> blocked_line >> blocked_line >> ignored_line >> ignored_line;
    EXPECT_EQ(std::stoull(blocked_line, nullptr, 16), 0U);
    const unsigned long long sigpipe_bit = 1ULL << (SIGPIPE - 1);
    EXPECT_EQ(std::stoull(ignored_line, nullptr, 16) & sigpipe_bit, 0U) << ignored_line;
}

}  // namespace
}  // namespace ombrix::ui
