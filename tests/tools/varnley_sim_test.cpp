// The site simulator as the site client and the other tests rely on it: its READY line, its
// TLS certificate, its documents, its scripted faults, its stored submissions and its end.

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "api/documents.h"
#include "support/child_process.h"
#include "support/wait_until.h"

namespace ombrix::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs the site simulator as a child process and checks it from outside, over TLS verified with
// the simulator's own CA. The fixture gives each of its tests a fresh folder and simulator, and
// takes the port, CA file and tokens from the READY line, so nothing can be asked before that line
// is parsed. Requests to /api/ombrix act as the program would; those to /_sim script faults, add
// accounts, reset, and read back what was stored and requested. The last test does without the
// fixture because it needs a parent process it can kill.
std::filesystem::path make_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sim-test-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so the string itself is the path
    // afterwards. A failure throws, because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Cuts the JSON out from between the word READY and the end of its line. Output without a complete
// READY line gives a null document.
json ready_document(const std::string& out) {
    const auto start = out.find("READY ");
    const auto end = out.find('\n', start);
    if (start == std::string::npos || end == std::string::npos) return json();
    // The 6 is the length of "READY " with its space: with start 0 and the newline at 50, the 44
    // characters from index 6 are parsed.
    return json::parse(out.substr(start + 6, end - start - 6));
}

// Signal 0 delivers nothing and just tests whether the pid can be signalled. Works for a process
// that is not this one's child, where waiting for its exit is impossible.
bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    // A zombie has ended; only its parent's reaper is late.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // The stat line begins with pid, name in parentheses and state, so the third word is the state
    // as long as the name has no space. If the process vanishes before the read, the state stays
    // empty and the answer is false until the caller asks again.
    std::string pid_text, name, state;
    stat >> pid_text >> name >> state;
    return state == "Z";
}

// One simulator and one folder per test. The helpers depend on ready_, which SetUp fills.
class VarnleySim : public ::testing::Test {
  protected:
    void SetUp() override {
        child_ = std::make_unique<ChildProcess>(
            ChildOptions{{OMBRIX_SITE_SIMULATOR, "--dir", dir_.string(), "--quiet"}, {}});
        // The closing brace and newline end the READY document, so waiting for them rather than
        // for the word READY keeps a half-written line from being parsed.
        ASSERT_TRUE(child_->wait_for_text("}\n", 20s)) << child_->err();
        ready_ = ready_document(child_->out());
    }

    void TearDown() override {
        // The child goes before its folder, because the simulator keeps its CA and submissions
        // there.
        child_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Builds a new client on every call, so requests share no connection and one may block on
    // another thread. The certificate must verify against the announced ca_file, which makes each
    // successful request a check of the TLS setup too.
    std::unique_ptr<httplib::SSLClient> client() const {
        auto result =
            std::make_unique<httplib::SSLClient>("127.0.0.1", ready_.at("port").get<int>());
        result->set_ca_cert_path(ready_.at("ca_file").get<std::string>().c_str());
        result->enable_server_certificate_verification(true);
        // Ten seconds without data ends a request with an empty result, which callers see as
        // false.
        result->set_read_timeout(10, 0);
        return result;
    }

    httplib::Result get(const std::string& path, const std::string& label) const {
        return client()->Get(path.c_str(),
                             {{"Authorization", "Bearer " + token(label)}, {"X-Version", "1.0.0"}});
    }

    // Posts to a control route and expects 200. EXPECT is used since the function returns a value;
    // a body that is not JSON becomes a discarded value instead of an exception, and no answer at
    // all becomes null.
    json control(const std::string& path, const json& body) const {
        auto result = client()->Post(path.c_str(), body.dump(), "application/json");
        EXPECT_TRUE(result && result->status == 200) << path;
        return result ? json::parse(result->body, nullptr, false) : json();
    }

    json control_list(const std::string& path) const {
        auto result = client()->Get(path.c_str());
        EXPECT_TRUE(result && result->status == 200) << path;
        return result ? json::parse(result->body) : json();
    }

    // An unknown label throws, which fails the test at once.
    std::string token(const std::string& label) const {
        return ready_.at("tokens").at(label).get<std::string>();
    }

    // Made when the fixture is constructed, not in SetUp, so that a second SetUp call starts a
    // simulator in the same folder.
    std::filesystem::path dir_ = make_directory();
    std::unique_ptr<ChildProcess> child_;
    json ready_;
};

TEST_F(VarnleySim, ReadyLineDescribesATrustedOriginAndOneAccountPerDemoToken) {
    const int port = ready_.at("port").get<int>();
    EXPECT_GT(port, 0);
    const std::string origin = "https://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(ready_.at("origin"), origin);
    EXPECT_EQ(ready_.at("ca_file"), (dir_ / "ca.pem").string());

    struct Case {
        std::string label;
        int status;
        std::string token_status;
        bool active;
    };
    // An inactive token still gets its user document, marked inactive, while a revoked one is
    // turned away with 401.
    const Case cases[] = {
        {"free", 200, "active", true},         {"premium", 200, "active", true},
        {"premium_plus", 200, "active", true}, {"inactive", 200, "inactive", false},
        {"revoked", 401, "", false},
    };
    std::set<std::string> tokens;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto value = token(c.label);
        // The prefix om_ and 64 more characters: 3 + 64 = 67.
        EXPECT_EQ(value.size(), 67u);
        EXPECT_TRUE(value.starts_with("om_"));
        tokens.insert(value);
        auto result = get("/api/ombrix/user", c.label);
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, c.status);
        if (c.status != 200) {
            // A body that does not parse falls back to an empty ApiError, so it fails here just as
            // a missing code does.
            EXPECT_FALSE(api::parse_error(result->body).value_or(api::ApiError{}).code.empty());
            continue;
        }
        const auto user = api::parse_user(result->body);
        EXPECT_EQ(user.token_status, c.token_status);
        // The program offers this link for updates, and only an https one.
        EXPECT_EQ(user.update_url, origin + "/download");
        EXPECT_EQ(user.active(), c.active);
        // For active accounts the token's label is also the name of the tier.
        if (c.active) {
            EXPECT_EQ(user.tier, c.label);
        }
    }
    // The set drops duplicates, so the sizes agree only if no two accounts share a token.
    EXPECT_EQ(tokens.size(), std::size(cases));

    // A token the site never issued, and no token at all.
    auto unknown =
        client()->Get("/api/ombrix/user", {{"Authorization", "Bearer om_" + std::string(64, 'a')}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 401);
    auto anonymous = client()->Get("/api/ombrix/user");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);

    // The download page the accounts name is there, also for an account made later.
    auto download = client()->Get("/download");
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 200);
    EXPECT_TRUE(download->get_header_value("Content-Type").starts_with("text/html"));
    control("/_sim/account", {{"token", "om_" + std::string(64, 'b')}, {"tier", "free"}});
    auto made =
        client()->Get("/api/ombrix/user", {{"Authorization", "Bearer om_" + std::string(64, 'b')}});
    ASSERT_TRUE(made);
    EXPECT_EQ(api::parse_user(made->body).update_url, origin + "/download");
}

TEST_F(VarnleySim, ServesGamesAndYearsOfDrawingsThatTheParsersAccept) {
    auto games_answer = get("/api/ombrix/games", "free");
    ASSERT_TRUE(games_answer);
    ASSERT_EQ(games_answer->status, 200);
    const auto games = api::parse_games(games_answer->body);
    // The parser lists entries it could not take in skipped; none may end up there.
    EXPECT_TRUE(games.skipped.empty());
    ASSERT_GE(games.games.size(), 10u);
    std::set<std::uint32_t> odds;
    for (const auto& game : games.games) odds.insert(game.odds);
    EXPECT_TRUE(odds.contains(13'983'816u));
    EXPECT_TRUE(odds.contains(292'201'338u));

    // Uncompressed, to keep the walk through every history quick.
    auto plain = client();
    for (const auto& game : games.games) {
        SCOPED_TRACE(game.name);
        const auto path = "/api/ombrix/games/" + std::to_string(game.id) + "/drawings";
        auto answer = plain->Get(path.c_str(), {{"Authorization", "Bearer " + token("premium")},
                                                {"Accept-Encoding", "identity"}});
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200);
        const auto drawings = api::parse_drawings(answer->body);
        ASSERT_FALSE(drawings.empty());
        for (const auto& drawing : drawings) {
            // Positions count from 1 up to and including the game's odds, so 0 is out of range.
            ASSERT_GE(drawing.position, 1u);
            ASSERT_LE(drawing.position, game.odds);
        }
    }
    // Years of drawings, the same on every request, gzip-compressed when the client accepts it.
    const auto first = get("/api/ombrix/games/1/drawings", "free");
    ASSERT_TRUE(first);
    EXPECT_GE(api::parse_drawings(first->body).size(), 500u);
    auto compressed = plain->Get(
        "/api/ombrix/games/1/drawings",
        {{"Authorization", "Bearer " + token("premium_plus")}, {"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(compressed);
    EXPECT_EQ(compressed->get_header_value("Content-Encoding"), "gzip");
    // httplib unpacks the gzip body, so the plain texts are compared. The two requests use
    // different tiers, which shows that the history does not depend on the account.
    EXPECT_EQ(compressed->body, first->body);

    EXPECT_EQ(get("/api/ombrix/games/999999/drawings", "free")->status, 404);
    // The inactive account may read its user document, as the first test shows, but not the games.
    EXPECT_EQ(get("/api/ombrix/games", "inactive")->status, 403);
}

TEST_F(VarnleySim, ScriptedAnswersComeInOrderAndThenTheSiteAnswersAsUsual) {
    // Each request to the route uses up one of these five answers, so the requests below must keep
    // this order and number. The sixth one finds the script empty.
    control("/_sim/faults",
            {{"route", "GET /user"},
             {"answers",
              {{{"status", 503}},
               {{"status", 426},
                {"json", {{"error", {{"code", "UPDATE_REQUIRED"}, {"minimum_version", "2.0.0"}}}}}},
               {{"drop", true}},
               {{"body", "<html>not json</html>"}, {"headers", {{"Content-Type", "text/html"}}}},
               {{"delay_ms", 50}}}}});

    auto unavailable = get("/api/ombrix/user", "free");
    ASSERT_TRUE(unavailable);
    EXPECT_EQ(unavailable->status, 503);

    auto update = get("/api/ombrix/user", "free");
    ASSERT_TRUE(update);
    EXPECT_EQ(update->status, 426);
    const auto error = api::parse_error(update->body);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "UPDATE_REQUIRED");
    EXPECT_EQ(error->minimum_version, "2.0.0");

    EXPECT_FALSE(get("/api/ombrix/user", "free"));  // dropped: no answer at all

    auto malformed = get("/api/ombrix/user", "free");
    ASSERT_TRUE(malformed);
    // The script gave a body but no status, and 200 is the default; the client must notice the bad
    // body by itself.
    EXPECT_EQ(malformed->status, 200);
    EXPECT_EQ(malformed->get_header_value("Content-Type"), "text/html");
    EXPECT_THROW(api::parse_user(malformed->body), api::ProtocolError);

    for (int normal = 0; normal < 2; ++normal) {  // the delayed answer, then the plain one
        auto answer = get("/api/ombrix/user", "free");
        ASSERT_TRUE(answer);
        EXPECT_EQ(api::parse_user(answer->body).tier, "free");
    }

    // "last" repeats the final answer; an exact game id wins over "*".
    control(
        "/_sim/faults",
        {{"route", "GET /games/*/drawings"}, {"answers", {{{"status", 500}}}}, {"then", "last"}});
    control("/_sim/faults", {{"route", "GET /games/3/drawings"}, {"answers", {{{"status", 429}}}}});
    // Both scripts match game 3. The exact one answers first and is spent after its single 429,
    // then the wildcard takes over and keeps repeating its 500.
    EXPECT_EQ(get("/api/ombrix/games/3/drawings", "free")->status, 429);
    for (int repeat = 0; repeat < 3; ++repeat) {
        EXPECT_EQ(get("/api/ombrix/games/3/drawings", "free")->status, 500);
    }
    // The list of games is another route, so the wildcard for drawings leaves it alone.
    EXPECT_EQ(get("/api/ombrix/games", "free")->status, 200);

    // Posted directly because control() would count the expected 400 as a failure.
    auto bad = client()->Post("/_sim/faults", R"({"route":"GET /nowhere","answers":[]})",
                              "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

TEST_F(VarnleySim, StoresTheDecodedSubmissionAndRecordsWhatTheClientSent) {
    // The two results are identical on purpose: two received, one saved, and the duplicate
    // rejected under its zero-based index 1.
    const json body = {{"algorithm", "lowest_delta_total"},
                       {"devices", {{{"name", "CPU"}, {"status", "ready"}}}},
                       {"end_date", "2024-06-29"},
                       {"game_id", 3},
                       {"processing_ms", 1234},
                       {"results",
                        {{{"seed", 7}, {"offset", 11}, {"delta_total", 5}},
                         {{"seed", 7}, {"offset", 11}, {"delta_total", 5}}}},
                       {"scope", "public"},
                       {"start_date", "2024-01-03"}};
    auto sender = client();
    // Makes this client gzip the bodies it posts; the checks below compare the unpacked body with
    // the original.
    sender->set_compress(true);
    const httplib::Headers headers = {{"Authorization", "Bearer " + token("premium")}};
    auto answer = sender->Post("/api/ombrix/completed", headers, body.dump(), "application/json");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    const auto receipt = api::parse_completed(answer->body);
    EXPECT_EQ(receipt.received, 2u);
    EXPECT_EQ(receipt.saved, 1u);
    ASSERT_EQ(receipt.rejected.size(), 1u);
    EXPECT_EQ(receipt.rejected[0].index, 1u);

    std::ifstream file(dir_ / "submissions" / "1.json");
    ASSERT_TRUE(file);
    const auto stored = json::parse(file);
    EXPECT_EQ(stored.at("body"), body);
    EXPECT_EQ(stored.at("account").at("tier"), "premium");
    EXPECT_EQ(control_list("/_sim/submissions"), json::array({stored}));

    const auto requests = control_list("/_sim/requests");
    // One entry, although /_sim/submissions was requested just before: control requests stay out
    // of the journal.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].at("path"), "/api/ombrix/completed");
    EXPECT_EQ(requests[0].at("headers").at("content-encoding"), "gzip");
    EXPECT_EQ(json::parse(requests[0].at("body").get<std::string>()), body);

    // A body that claims gzip and is not, a method the tier may not use, and a clean slate.
    auto garbled = client()->Post(
        "/api/ombrix/completed",
        {{"Authorization", "Bearer " + token("premium")}, {"Content-Encoding", "gzip"}}, "not gzip",
        "application/json");
    ASSERT_TRUE(garbled);
    EXPECT_EQ(garbled->status, 400);
    // Bytes that are not UTF-8 are refused and still leave the journal readable.
    auto binary = sender->Post("/api/ombrix/completed", headers, "\xff\xfe{", "application/json");
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->status, 400);
    // Three posts have gone to this route by now but the journal lists two, so one of the two
    // refused ones leaves no entry.
    EXPECT_EQ(control_list("/_sim/requests").size(), 2u);
    // Valid apart from its scope: a premium account may not store private results.
    json private_body = body;
    private_body["scope"] = "private";
    EXPECT_EQ(
        sender->Post("/api/ombrix/completed", headers, private_body.dump(), "application/json")
            ->status,
        403);
    // A reset must clear both the list in the simulator and the files on disk.
    control("/_sim/reset", json::object());
    EXPECT_EQ(control_list("/_sim/submissions"), json::array());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "submissions" / "1.json"));
}

TEST_F(VarnleySim, StopsPromptlyOnSigtermEvenDuringADelayedAnswer) {
    control("/_sim/faults", {{"route", "GET /user"}, {"answers", {{{"delay_ms", 600000}}}}});
    // Control requests are not journalled, so only the request from the thread below can raise
    // this count.
    const auto before = control_list("/_sim/requests").size();
    // Needs its own thread, as the scripted delay of 600,000 ms, ten minutes, would block the test
    // here.
    std::thread waiting([this] { get("/api/ombrix/user", "free"); });
    // Recorded just before its delay.
    const bool arrived = wait_until(
        [&] { return control_list("/_sim/requests").size() > before; }, 20s);
    // Waiting for the arrival ensures the signal falls within the delay; otherwise an idle
    // simulator would be the one being stopped.
    child_->signal(SIGTERM);
    const auto code = child_->wait(10s);
    // Joined before any ASSERT, because a failed one returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    waiting.join();
    ASSERT_TRUE(arrived) << "the request never reached the simulator";
    ASSERT_TRUE(code);
    // An exit code of 0 means the simulator handled SIGTERM and ended in order.
    EXPECT_EQ(*code, 0);
}

// A demo build compiles the path of ca.pem in, so a restart must not replace the CA.
TEST_F(VarnleySim, KeepsItsCaAcrossRestartsInTheSameDirectory) {
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto ca = read(dir_ / "ca.pem");
    namespace fs = std::filesystem;
    // The mask leaves just the permission bits, which must be 0600: the CA's private key is for
    // its owner alone.
    EXPECT_EQ(fs::status(dir_ / "ca-key.pem").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    child_->signal(SIGTERM);
    // The first simulator must have ended before another starts in the same folder.
    ASSERT_TRUE(child_->wait(10s));
    // Called by hand to start a second simulator on the same dir_ and to read its READY line, as
    // the port may have changed.
    SetUp();
    EXPECT_EQ(read(dir_ / "ca.pem"), ca);
    const auto answer = get("/api/ombrix/user", "free");  // verified against the first ca.pem
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
}

TEST(VarnleySimLifetime, EndsWhenItsParentDies) {
    const auto dir = make_directory();
    // A shell starts the simulator, reports its pid and waits; killing the shell orphans it.
    ChildProcess shell(
        {{"/bin/sh", "-c", std::string("\"$0\" --dir \"$1\" --quiet & echo \"pid $!\"; wait"),
          OMBRIX_SITE_SIMULATOR, dir.string()},
         {}});
    ASSERT_TRUE(shell.wait_for_text("READY ", 20s)) << shell.err();
    const auto at = shell.out().find("pid ");
    ASSERT_NE(at, std::string::npos);
    // Skips the 4 characters of "pid "; stoi then stops at the first character that is no digit,
    // so "pid 4711" and a newline give 4711.
    const pid_t simulator = std::stoi(shell.out().substr(at + 4));

    // SIGKILL cannot be caught, so the shell passes nothing on and the simulator has to notice the
    // loss of its parent itself.
    shell.signal(SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The simulator is the shell's child, not this process's, so its end can only be polled for.
    while (!process_gone(simulator) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(process_gone(simulator));
    // Keeps a simulator that failed the check from outliving the test.
    if (!process_gone(simulator)) ::kill(simulator, SIGKILL);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ombrix::testing
