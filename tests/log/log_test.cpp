/*
 * Checks the logging setup: init replaces spdlog's default logger with one that writes to the
 * console, to an optional file and to a web sink, which it returns. The web sink turns each line
 * into a JSON entry, keeps recent ones as a backlog and hands new ones to an attached callback
 * while someone listens. The default logger is shared by the whole process, so each of these tests
 * calls init before it logs.
 */
#include "log/log.h"
#include "log/plain_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

namespace ombrix::log {
namespace {

class Logging : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove(file_); }

    // Flushes first, since lines still in the logger's buffer would be missing from the text read
    // back.
    std::string file_text() {
        spdlog::default_logger()->flush();
        std::ifstream in(file_);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // The process id keeps test processes running at the same time from sharing a file.
    std::filesystem::path file_ = std::filesystem::temp_directory_path() /
                                  ("ombrix-log-test-" + std::to_string(::getpid()) + ".log");
};

TEST_F(Logging, RoutesLevelsBySinkAndVerbosity) {
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        // The file is opened for appending, so lines from the first round would otherwise satisfy
        // the checks of the second.
        std::filesystem::remove(file_);
        auto web = init({.verbose = verbose, .file = file_});
        std::vector<std::string> published;
        web->attach([&](const std::string& entry) { published.push_back(entry); },
                    [] { return true; });

        spdlog::debug("a debug line");
        spdlog::info("an info line");
        spdlog::trace("a trace line");

        const auto& sinks = spdlog::default_logger()->sinks();
        ASSERT_EQ(sinks.size(), 3u);
        // Without verbose the console starts at warnings, while the file gets debug lines in both
        // rounds.
        EXPECT_EQ(sinks[0]->level(), verbose ? spdlog::level::debug : spdlog::level::warn);
        // Verbose publishes the debug and the info line, otherwise just the info line; trace is
        // dropped either way.
        EXPECT_EQ(published.size(), verbose ? 2u : 1u);
        const auto text = file_text();
        EXPECT_NE(text.find("] [debug] a debug line\n"), std::string::npos) << text;
        EXPECT_NE(text.find("] [info] an info line\n"), std::string::npos);
        EXPECT_EQ(text.find("trace"), std::string::npos);
        EXPECT_TRUE(std::regex_search(
            text, std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[debug\])")));
    }
}

TEST_F(Logging, AppendsToAnExistingFile) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // init opens it.
    std::ofstream(file_) << "kept line\n";
    init({.verbose = false, .file = file_});
    spdlog::warn("added");
    const auto text = file_text();
    // A search backwards from position 0 can match only at the very start, which shows that the
    // old text was kept in place.
    EXPECT_EQ(text.rfind("kept line\n", 0), 0u);
    EXPECT_NE(text.find("[warning] added"), std::string::npos);
}

TEST_F(Logging, ThrowsWhenTheFileCannotBeOpened) {
    // No directory can be created under /proc, so opening fails even for root.
    EXPECT_THROW(init({.verbose = false, .file = "/proc/no-such-dir/ombrix.log"}),
                 std::runtime_error);
}

TEST_F(Logging, BuildsThePageEntry) {
    auto web = init({});
    std::string published;
    web->attach([&](const std::string& entry) { published = entry; }, [] { return true; });
    // A lone 0xff is not valid UTF-8 and could not stand in JSON; it arrives as the replacement
    // character U+FFFD.
    spdlog::warn("bad byte \xff here");
    auto entry = nlohmann::json::parse(published);
    EXPECT_EQ(entry["type"], "log");
    EXPECT_EQ(entry["level"], "warning");
    EXPECT_EQ(entry["message"], "bad byte \xEF\xBF\xBD here");
    EXPECT_TRUE(std::regex_match(entry["time"].get<std::string>(), std::regex(R"(\d\d:\d\d:\d\d)")));
    // Looks at the raw text because parsing would hide the order of the keys.
    EXPECT_EQ(published.find(R"({"level":"warning","message":)"), 0u) << published;
}

// Site texts reach the log; none of their bytes may move the terminal's cursor or start a line.
TEST_F(Logging, EscapesControlCharactersOnTheConsoleAndInTheFile) {
    using namespace std::string_literals;
    init({.verbose = false, .file = file_});
    // The s suffix keeps the text after the embedded zero byte. The bytes c2 9b are one character,
    // U+009B, a control code that terminals may read like escape and bracket, so it is escaped as
    // a whole, while the é after it stays.
    const std::string site_text("d\0te\x1b[2J\r\n[info] forged\t\x7f\xc2\x9b\x1b]0;t\x07 caf\xc3\xa9"s);
    const std::string escaped =
        R"(d\x00te\x1b[2J\r\n[info] forged\t\x7f\u009b\x1b]0;t\x07 caf)" "\xc3\xa9";
    ::testing::internal::CaptureStderr();
    // A warning is the lowest level that reaches the console without verbose, so one line tests
    // both outputs.
    spdlog::warn("the site said: {}", site_text);
    const auto console = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(console.ends_with("] [warning] the site said: " + escaped + "\n")) << console;
    const auto text = file_text();
    EXPECT_TRUE(text.ends_with("] [warning] the site said: " + escaped + "\n")) << text;
}

TEST(EscapeControls, LeavesPrintableTextAndUtf8Alone) {
    // A backslash is not escaped itself, so a literal \x00 in the text looks the same as an
    // escaped zero byte.
    EXPECT_EQ(escape_controls("plain \xc3\xa9\xe2\x80\xa6 \xc2\xa0 \\x00"), "plain \xc3\xa9\xe2\x80\xa6 \xc2\xa0 \\x00");
    // A lead byte at the very end has no second byte to inspect and passes through unchanged.
    EXPECT_EQ(escape_controls(std::string("\xc2", 1)), "\xc2");
    EXPECT_EQ(escape_controls(std::string("\x00\x1f\xc2\x80", 4)), R"(\x00\x1f\u0080)");
}

TEST_F(Logging, KeepsTheLast500EntriesAndPublishesOnlyToListeners) {
    auto web = init({});
    EXPECT_EQ(web->backlog_message(), R"({"type":"logs","entries":[]})");
    int published = 0;
    bool listening = false;
    web->attach([&](const std::string&) { ++published; }, [&] { return listening; });

    // This loop logs 501 entries. With 501 and 502 below there are 503, so the backlog drops 0 to
    // 2 and begins at entry 3.
    for (int i = 0; i <= 500; ++i) spdlog::info("entry {}", i);
    EXPECT_EQ(published, 0);
    listening = true;
    spdlog::info("entry 501");
    EXPECT_EQ(published, 1);
    // Empty callbacks detach the listener; later entries still go into the backlog.
    web->attach({}, {});
    spdlog::info("entry 502");
    EXPECT_EQ(published, 1);

    auto backlog = nlohmann::json::parse(web->backlog_message());
    EXPECT_EQ(backlog["type"], "logs");
    ASSERT_EQ(backlog["entries"].size(), 500u);
    EXPECT_EQ(backlog["entries"].front()["message"], "entry 3");
    EXPECT_EQ(backlog["entries"].back()["message"], "entry 502");
}

}  // namespace
}  // namespace ombrix::log
