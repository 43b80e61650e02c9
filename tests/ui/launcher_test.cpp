// Finding, checking and running the window library, with fake libraries built by the tests.

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <string>

#include "ui/fake_libraries.h"
#include "ui/window.h"

namespace ombrix::ui {
namespace {

using testing::fake_calls;
using testing::ProgramFolder;

// The lines logged at one level while it lives.
class LogLines {
  public:
    LogLines() { spdlog::default_logger()->sinks().push_back(sink_); }
    // Removes the last sink in the list, so objects of this class have to end in the reverse order
    // of their creation, as scopes see to.
    ~LogLines() { spdlog::default_logger()->sinks().pop_back(); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    std::vector<std::string> at(spdlog::level::level_enum level) const {
        std::vector<std::string> texts;
        for (const auto& line : sink_->last_raw()) {
            // Copies the text into a string of its own, because the messages returned by last_raw
            // are gone after the loop.
            if (line.level == level) texts.emplace_back(line.payload.begin(), line.payload.end());
        }
        return texts;
    }

  private:
    // Keeps the 16 newest messages of every level together; older ones are dropped, so a test that
    // logs more would miss its first lines.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
};

constexpr const char* kLibraryFile = "libombrix_webview.so";

const WindowOptions kOptions{
    .url = "http://127.0.0.1:8787/", .title = "Ombrix", .width = 1100, .height = 800};

// An icon file with one 2 × 1 image of 32 bits: a red pixel, then a blue one.
std::string two_pixel_icon() {
    // The length 6 is needed: the literal begins with a zero byte and would otherwise give an
    // empty string.
    std::string file("\0\0\1\0\1\0", 6);
    std::string entry(16, '\0');
    entry[0] = 2;
    entry[1] = 1;
    entry[8] = 48;  // image size: 40-byte header and 8 bytes of pixels
    // The image starts right after the 6-byte file header and the one 16-byte entry: 6 + 16 = 22.
    entry[12] = 22;
    std::string header(40, '\0');
    header[0] = 40;
    header[4] = 2;
    header[8] = 2;  // twice the height: the mask's rows count too
    header[14] = 32;
    // No mask follows the pixels. The entry's size of 48 covers header and pixels alone, and the
    // decoder has to accept that.
    const std::string pixels("\0\0\xff\xff\xff\0\0\xff", 8);  // blue, green, red, alpha
    return file + entry + header + pixels;
}

// Answers for the window icon's path and no other. The view it returns points into the string held
// by the lookup, so the lookup has to outlive the use of the view.
AssetLookup serving(std::string file) {
    return [file = std::move(file)](std::string_view path) -> std::optional<std::string_view> {
        if (path != kWindowIconAsset) return std::nullopt;
        return file;
    };
}

LoadedLibrary load_good_fake() {
    auto library = load_webview_library({testing::kGoodFake});
    // Comes after loading, because fake_calls throws for a library that is not loaded. The record
    // belongs to the loaded library and could still hold the calls of an earlier test.
    fake_calls(testing::kGoodFake) = {};
    return library;
}

TEST(LibraryCandidates, AreNextToTheProgramThenInItsLibFolder) {
    EXPECT_EQ(library_candidates("/opt/ombrix/ombrix"),
              (std::vector<std::filesystem::path>{"/opt/ombrix/libombrix_webview.so",
                                                  "/opt/ombrix/lib/libombrix_webview.so"}));
    // A program path without a folder gives candidates that start with "./", so they name files in
    // the current folder.
    EXPECT_EQ(library_candidates("ombrix"),
              (std::vector<std::filesystem::path>{"./libombrix_webview.so",
                                                  "./lib/libombrix_webview.so"}));
}

TEST(LoadWebviewLibrary, FindsNoFileAndSaysTheLibraryIsNotThere) {
    const ProgramFolder folder;
    const auto library = load_webview_library(library_candidates(folder.executable()));
    EXPECT_FALSE(library.functions.has_value());
    // The empty error is what tells a library that is not there from one that failed to load;
    // run_loaded_window picks its sentence by it.
    EXPECT_EQ(library.error, "");
    EXPECT_EQ(run_loaded_window(library, true, kOptions, {}).reason,
              "The app window's library (libombrix_webview.so) is not next to the program.");
}

TEST(LoadWebviewLibrary, RejectsLibrariesOfAnotherInterface) {
    struct Case {
        std::filesystem::path fake;
        std::string abi;
    };
    for (const auto& [fake, abi] :
         {Case{testing::kAbi1Fake, "1"}, Case{testing::kVersionlessFake, "0"}}) {
        const ProgramFolder folder;
        // Placed in lib/, the second candidate, with nothing at the first. The error must
        // therefore name the path where a file was found.
        const auto placed = folder.copy(fake, std::string("lib/") + kLibraryFile);
        const auto library = load_webview_library(library_candidates(folder.executable()));
        EXPECT_FALSE(library.functions.has_value());
        const std::string error =
            placed.string() + " is not the app's WebView library (ABI " + abi + ")";
        EXPECT_EQ(library.error, error);
        EXPECT_EQ(run_loaded_window(library, true, kOptions, {}).reason,
                  "The app window's library could not be loaded: " + error);
        // A rejected library is unloaded again.
        EXPECT_EQ(dlopen(placed.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    }
}

TEST(LoadWebviewLibrary, PassesOverABrokenFileToTheLibraryInLib) {
    const ProgramFolder folder;
    // The broken file takes the first candidate's place, so the search has to go on after a loader
    // error as well as after a missing file.
    folder.write(kLibraryFile, "not a shared library");
    const auto good = folder.copy(testing::kGoodFake, std::string("lib/") + kLibraryFile);
    const auto library = load_webview_library(library_candidates(folder.executable()));
    ASSERT_TRUE(library.functions.has_value()) << library.error;
    EXPECT_EQ(std::string(library.functions->version()), "Fake 1.0");
    // The copy is a library of its own with its own record, so it is addressed by the path it was
    // copied to and not by kGoodFake.
    fake_calls(good) = {};
    EXPECT_TRUE(run_loaded_window(library, true, kOptions, {}).opened);
    EXPECT_EQ(fake_calls(good).runs, 1);
}

TEST(LoadWebviewLibrary, ReportsTheLoadersErrorForABrokenFile) {
    const ProgramFolder folder;
    const auto broken = folder.write(kLibraryFile, "not a shared library");
    const auto library = load_webview_library(library_candidates(folder.executable()));
    EXPECT_FALSE(library.functions.has_value());
    // The loader's wording can differ between systems, so the test asks just for the path in it
    // and then compares the reason with whatever error was kept.
    EXPECT_NE(library.error.find(broken.string()), std::string::npos) << library.error;
    EXPECT_EQ(run_loaded_window(library, true, kOptions, {}).reason,
              "The app window's library could not be loaded: " + library.error);
}

TEST(RunLoadedWindow, ShowsThePageWithTheDecodedIcon) {
    const auto library = load_good_fake();
    // Created after the library is loaded, so it holds just the lines logged from here on, and the
    // exact comparison below allows a single info line.
    const LogLines log;
    const auto result = run_loaded_window(library, true, kOptions, serving(two_pixel_icon()));
    EXPECT_TRUE(result.opened);
    EXPECT_EQ(result.reason, "");
    const auto& calls = fake_calls(testing::kGoodFake);
    EXPECT_EQ(calls.runs, 1);
    EXPECT_STREQ(calls.url, "http://127.0.0.1:8787/");
    EXPECT_STREQ(calls.title, "Ombrix");
    EXPECT_EQ(calls.width, 1100);
    EXPECT_EQ(calls.height, 800);
    EXPECT_EQ(calls.icon_width, 2);
    EXPECT_EQ(calls.icon_height, 1);
    EXPECT_EQ(calls.first_pixel[0], 0xff);  // red, now in RGBA order
    EXPECT_EQ(calls.first_pixel[2], 0);
    EXPECT_EQ(log.at(spdlog::level::info),
              std::vector<std::string>{
                  "Opening the app window (webview Fake 1.0) on http://127.0.0.1:8787/"});
    EXPECT_TRUE(log.at(spdlog::level::warn).empty());
}

TEST(RunLoadedWindow, WarnsAndOpensWithoutAnIconItCannotDecode) {
    const auto library = load_good_fake();
    // Two ways to have no icon: an empty lookup, and a file that is nothing but a PNG signature.
    // Both must give the same warning and still open the window.
    for (const AssetLookup& lookup : {AssetLookup{}, serving("\x89PNG\r\n\x1a\n")}) {
        // Made anew in each pass, so the second pass does not also find the first one's warning.
        const LogLines log;
        EXPECT_TRUE(run_loaded_window(library, true, kOptions, lookup).opened);
        // The fake writes icon_width only when it is given a record, so the -1 set by
        // load_good_fake proves that a null icon was passed.
        EXPECT_EQ(fake_calls(testing::kGoodFake).icon_width, -1);
        EXPECT_EQ(log.at(spdlog::level::warn),
                  std::vector<std::string>{
                      "The window icon /brand/ombrix-mark-light.ico could not be decoded"});
    }
}

TEST(RunLoadedWindow, NeedsADisplay) {
    const auto library = load_good_fake();
    const auto result = run_loaded_window(library, false, kOptions, {});
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.reason,
              "No display was found (DISPLAY and WAYLAND_DISPLAY are unset), so the app window "
              "cannot open.");
    // The missing display has to be noticed before the library is called, although the library
    // itself loaded.
    EXPECT_EQ(fake_calls(testing::kGoodFake).runs, 0);
}

TEST(RunLoadedWindow, WordsTheLibrarysFailure) {
    const auto library = load_good_fake();
    // Set after load_good_fake, which would clear it. The -4 comes back from om_webview_run and
    // ends up as the words at the end of the reason.
    fake_calls(testing::kGoodFake).result = -4;
    const auto result = run_loaded_window(library, true, kOptions, {});
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.reason, "The app window could not be opened: the window was cancelled.");
}

}  // namespace
}  // namespace ombrix::ui
