// The account, site and token flows against the site simulator, over real HTTPS on loopback.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "api/http_client.h"
#include "app/app_state.h"
#include "app/page_recorder.h"
#include "support/fake_backend.h"
#include "support/log_recorder.h"
#include "support/site_simulator.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace ombrix::app {
namespace {

using nlohmann::json;
using testing::SiteSimulator;

// Compares whole texts, so an expected log line must be complete; a part of one does not match.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Gives the message types in the order of publication. Pass a count taken before a command as
// `from` to see only what followed it: with 5 texts and `from` 3, the result covers indexes 3 and
// 4. A `from` at or past the end gives an empty list.
std::vector<std::string> types_of(const std::vector<std::string>& texts, std::size_t from) {
    std::vector<std::string> types;
    for (std::size_t i = from; i < texts.size(); ++i)
        types.push_back(json::parse(texts[i])["type"]);
    return types;
}

// One simulator serves a whole suite and is reset before each test, while the client, the recorder
// and the state are new for each test. Tests send commands to the state, where an empty answer
// means accepted and other text is the refusal. They then wait for the messages that the state
// publishes to the recorder.
class AppFlowsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // As the program does at start: a cancelled TLS exchange may write to a closed socket.
        std::signal(SIGPIPE, SIG_IGN);
        // Created before the first fixture object, whose client reads the site's origin and
        // certificate file while it is being constructed. The derived job suite inherits this
        // function, so it gets a simulator of its own.
        site = new SiteSimulator();
    }
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
    }

    void SetUp() override { site->reset(); }

    // The state is shut down before the recorder's faults are read, so that late messages are
    // covered too. It is null in a test that builds its own states. A test may already have shut
    // it down, so a second shutdown must do no harm.
    void TearDown() override {
        if (state) state->shutdown();
        EXPECT_EQ(pages.faults(), std::vector<std::string>{});
    }

    static api::ClientOptions client_options() {
        api::ClientOptions options;
        options.base_url = site->origin();
        options.ca_file = site->ca_file();
        // Without retries each scripted answer is used by exactly one check, and a failure shows
        // at once.
        options.retries = 0;
        options.connect_timeout = std::chrono::seconds(5);
        // Longer than the 20 seconds the tests allow for a cancel and shorter than the 60-second
        // delays they script. An exchange that ends within 20 seconds was therefore not ended by
        // this timeout.
        options.io_timeout = std::chrono::seconds(30);
        return options;
    }

    // Returns the state not yet started, so the recorder is already watching when the caller calls
    // start(). The fixture owns it; a second call would replace the first state.
    AppState& make_state(auth::Token token, AppState::Config config = {}) {
        state = std::make_unique<AppState>(client, std::move(token), std::move(config),
                                           pages.publish());
        pages.watch(state.get());
        return *state;
    }

    // Marks the token as coming from the command line, which matters on deletion: the token file
    // is then left alone.
    auth::Token site_token(const std::string& account) {
        return {site->token(account), auth::Source::cli};
    }

    // A state started with `settings` (a search backend among them), ready, its first game's
    // last three drawings chosen: the start message for them.
    std::string ready_with_a_job(const auth::Token& token, AppState::Config settings) {
        make_state(token, std::move(settings)).start();
        const auto games = wait_for_games();
        // GoogleTest's ASSERT macros cannot be used in a function that returns a value. A failure
        // is therefore recorded here and an empty string returned, which callers must check before
        // they send the result.
        EXPECT_FALSE(games.is_null());
        if (games.is_null()) return {};
        const auto game_id = games["games"][0]["id"].get<std::int64_t>();
        EXPECT_EQ(state->on_command("select_game", json{{"game_id", game_id}}.dump()), "");
        const auto drawings = pages.wait_for([](const json& m) {
            return m["type"] == "drawings" && !m["pending"] && !m["drawings"].empty();
        });
        EXPECT_FALSE(drawings.is_null());
        if (drawings.is_null()) return {};
        // The list runs from oldest to newest and needs at least three entries. With five
        // drawings, the start date comes from index 2 and the end date from index 4, which makes
        // three drawings with both ends included.
        const auto& list = drawings["drawings"];
        return json{{"scope", "public"},
                    {"game_id", game_id},
                    {"algorithm", "lowest_delta_total"},
                    {"start_date", list[list.size() - 3]["draw_date"]},
                    {"end_date", list[list.size() - 1]["draw_date"]},
                    {"seed_start", 0},
                    {"seed_end", 1000},
                    {"max_offset", 10}}
            .dump();
    }


    // Waits for a games message with games that is not pending, published at `from` or later.
    json wait_for_games(std::size_t from = 0) {
        return pages.wait_for(
            [](const json& m) {
                return m["type"] == "games" && m["pending"] == false && !m["games"].empty();
            },
            from);
    }

    // Checked means only that no check is pending: a refused token or an unreachable site also
    // satisfies this. Pass `from` to leave out results from before a command.
    json wait_for_checked_user(std::size_t from = 0) {
        return pages.wait_for([](const json& m) { return m["type"] == "user" && !m["pending"]; },
                              from);
    }

    // Matches the end of the path, so "/games" counts fetches of the list but not
    // "/games/3/drawings". Tests compare counts before and after a step.
    std::size_t site_requests(const std::string& path_suffix) {
        std::size_t count = 0;
        for (const auto& request : site->requests()) {
            if (request["path"].get<std::string>().ends_with(path_suffix)) ++count;
        }
        return count;
    }

    static SiteSimulator* site;
    // Declaration order matters from here on: `directory` refers into `temp`, and `state` comes
    // last so that it is destroyed before the client and the recorder it was given.
    const testing::TempDir temp{"ombrix-app-flows"};
    const std::filesystem::path& directory = temp.path;
    testing::LogRecorder log;
    api::HttpApiClient client{client_options()};
    PageRecorder pages;
    std::unique_ptr<AppState> state;
};

SiteSimulator* AppFlowsTest::site = nullptr;

TEST_F(AppFlowsTest, ExchangesNothingWithTheSiteWithoutAToken) {
    make_state({}).start();
    // These commands are accepted even without a token; they just must not lead to any request.
    for (const char* type : {"ping", "refresh_user", "refresh_games"}) {
        EXPECT_EQ(state->on_command(type, "{}"), "");
    }
    // The worker runs tasks in order: once this one has published, the others are done.
    EXPECT_EQ(state->on_command("delete_token", "{}"), "");
    // The reset after a deletion ends with the update message, as the deletion test below pins.
    // Seeing it means that the earlier tasks had their chance to contact the site.
    ASSERT_FALSE(pages.wait_for_type("update").is_null());
    EXPECT_EQ(site->requests(), json::array());
    EXPECT_TRUE(
        contains(log.texts(spdlog::level::info), "No access token yet: the page asks for one"));
}

TEST_F(AppFlowsTest, SavesATokenSetOnThePageAndChecksIt) {
    // The test does not create the "config" directory, so saving the token has to.
    const auto token_file = directory / "config" / "auth";
    AppState::Config settings;
    settings.token_file = token_file;
    make_state({}, std::move(settings)).start();
    const std::string token = site->token("premium_plus");
    EXPECT_EQ(state->on_command("set_token", R"({"token":")" + token + "\"}"), "");

    // The source is "file" because the save worked; a token that could not be saved is reported as
    // "page" in the next test.
    const auto auth = pages.wait_for_type("auth");
    EXPECT_EQ(auth["source"], "file");
    EXPECT_EQ(auth["present"], true);
    const auto games = wait_for_games();
    ASSERT_FALSE(games.is_null());
    std::ifstream saved(token_file);
    std::string line;
    std::getline(saved, line);
    EXPECT_EQ(line, token);

    const auto user = wait_for_checked_user();
    EXPECT_EQ(user["tier"], "premium_plus");
    EXPECT_EQ(user["online"], true);
    EXPECT_EQ(pages.of_type("rules").back()["premium_plus"], true);
    EXPECT_TRUE(contains(log.texts(spdlog::level::info),
                         "Token " + auth::masked(token) + " saved to " + token_file.string()));
    // Adds 1000 to the last game's id to get one that is not on the list, for example 1012 after
    // 12. The refusal comes back directly as the command's answer.
    const auto missing_id = std::to_string(games["games"].back()["id"].get<std::int64_t>() + 1000);
    EXPECT_EQ(state->on_command("select_game", R"({"game_id":)" + missing_id + "}"),
              "game " + missing_id + " is not on the list");
}

TEST_F(AppFlowsTest, UsesATokenForTheRunWhenItCannotBeSaved) {
    // A token file whose directory is a regular file cannot be written, even by root.
    std::ofstream(directory / "not-a-directory") << "x";
    // Two ways for saving to fail: no known path at all, which logs a warning, and a path that
    // cannot be written, which logs an error.
    const std::optional<std::filesystem::path> token_files[] = {
        std::nullopt, directory / "not-a-directory" / "auth"};
    for (const auto& token_file : token_files) {
        PageRecorder run_pages;
        AppState::Config settings;
        settings.token_file = token_file;
        // Each case has its own state and recorder, so the fixture's `state` stays null. The run
        // therefore has to be shut down here, before its faults are read.
        AppState run(client, {}, std::move(settings), run_pages.publish());
        run_pages.watch(&run);
        run.start();
        EXPECT_EQ(run.on_command("set_token", R"({"token":")" + site->token("free") + "\"}"), "");
        EXPECT_EQ(run_pages.wait_for_type("auth")["source"], "page");
        // Games arriving shows that the unsaved token is really used for requests.
        ASSERT_FALSE(run_pages
                         .wait_for([](const json& m) {
                             return m["type"] == "games" && !m["pending"] && !m["games"].empty();
                         })
                         .is_null());
        run.shutdown();
        EXPECT_EQ(run_pages.faults(), std::vector<std::string>{});
    }
    EXPECT_TRUE(contains(log.texts(spdlog::level::warn),
                         "The token cannot be saved: the configuration directory is unknown. It "
                         "is used for this run only."));
    const auto errors = log.texts(spdlog::level::err);
    // Only the unwritable path may log an error. The text between the checked start and end is the
    // system's reason, which varies.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("The token could not be saved to " +
                                      (directory / "not-a-directory" / "auth").string() + ": "));
    EXPECT_TRUE(errors[0].ends_with(". It is used for this run only."));
}

TEST_F(AppFlowsTest, ARefusedTokenEmptiesGamesAndDrawings) {
    const auto token = site_token("premium_plus");
    make_state(token).start();
    const auto games = wait_for_games();
    ASSERT_FALSE(games.is_null());
    const auto game_id = games["games"][0]["id"].get<std::int64_t>();
    EXPECT_EQ(state->on_command("select_game", json{{"game_id", game_id}}.dump()), "");
    ASSERT_FALSE(pages
                     .wait_for([](const json& m) {
                         return m["type"] == "drawings" && !m["pending"] && !m["drawings"].empty();
                     })
                     .is_null());

    // The account changes only after games and drawings have loaded, so there is something for the
    // refusal to empty.
    site->set_account({{"token", token.value}, {"status", 401}});
    const auto from = pages.count();
    EXPECT_EQ(state->on_command("refresh_user", "{}"), "");
    const auto user = wait_for_checked_user(from);
    EXPECT_EQ(user["error"], "The token is not usable any more.");
    EXPECT_EQ(user["token_refused"], true);
    // A refusal is still an answer, so the site counts as online.
    EXPECT_EQ(user["online"], true);
    EXPECT_TRUE(user["tier"].is_null());
    // Drawings are the last of the five messages, so the list of types is compared only once they
    // have arrived.
    ASSERT_FALSE(pages.wait_for_type("drawings", from).is_null());
    EXPECT_EQ(types_of(pages.texts(), from),
              (std::vector<std::string>{"user", "user", "rules", "games", "drawings"}));
    EXPECT_EQ(pages.of_type("games", from).back()["games"], json::array());
    // Id 0 means that no game is chosen any more.
    EXPECT_EQ(pages.of_type("drawings", from).back()["game_id"], 0);
    EXPECT_TRUE(pages.of_type("rules", from).back()["tier"].is_null());
    EXPECT_EQ(state->on_command("select_game", json{{"game_id", game_id}}.dump()),
              "no game can be chosen until the token is checked");
}

TEST_F(AppFlowsTest, ARequiredUpdateBlocksJobsAndGames) {
    testing::FakeBackend backend(testing::FakeBackend::until_stopped());
    const auto token = site_token("premium_plus");
    // Set before the state starts, so that its very first account check brings the demand to
    // update.
    site->set_account({{"token", token.value},
                       {"update_required", true},
                       {"minimum_version", "2.0.0"},
                       {"update_message", "Get 2.0."},
                       {"update_url", "https://downloads.example.com/ombrix"}});
    AppState::Config settings;
    settings.backend = &backend;
    make_state(token, std::move(settings)).start();
    const auto update = pages.wait_for_type("update");
    EXPECT_EQ(update.dump(),
              R"({"message":"Get 2.0.","minimum_version":"2.0.0","required":true,"type":"update",)"
              R"("url":"https://downloads.example.com/ombrix"})");
    ASSERT_FALSE(wait_for_checked_user().is_null());
    const std::string start =
        R"({"type":"start","scope":"public","game_id":1,"algorithm":"lowest_delta_total",)"
        R"("start_date":"2024-01-01","end_date":"2024-01-02","seed_start":0,"seed_end":9,)"
        R"("max_offset":1})";
    EXPECT_EQ(state->on_command("start", start), "This version of Ombrix must be updated first.");
    EXPECT_EQ(state->on_command("select_game", R"({"game_id":1})"),
              "This version of Ombrix must be updated first.");
    // The demand must stop the flow before the games are fetched, so not even one request for the
    // list may appear.
    EXPECT_EQ(site_requests("/games"), 0u);
    EXPECT_TRUE(contains(log.texts(spdlog::level::warn),
                         "This version of Ombrix may not be used any more: the site requires "
                         "version 2.0.0 or later. Download it from "
                         "https://downloads.example.com/ombrix"));
}

TEST_F(AppFlowsTest, PingsPublishOnlyWhatChanged) {
    const auto token = site_token("premium_plus");
    make_state(token).start();
    ASSERT_FALSE(wait_for_games().is_null());

    // Two unreachable answers: one publication. A games refresh after each ping marks its end
    // (a ping asked for while another waits would join it).
    site->script("GET /user", json::array({{{"drop", true}}, {{"drop", true}}}));
    auto from = pages.count();
    for (int i = 0; i < 2; ++i) {
        // Counted anew for each round, so the wait cannot be satisfied by the games of the round
        // before. `from` stays in front of both rounds to catch every user message.
        const auto before_ping = pages.count();
        EXPECT_EQ(state->on_command("ping", "{}"), "");
        EXPECT_EQ(state->on_command("refresh_games", "{}"), "");
        ASSERT_FALSE(wait_for_games(before_ping).is_null());
    }
    const auto games_before = site_requests("/games");
    auto users = pages.of_type("user", from);
    // The first ping turns online to false and publishes; the second finds the same and stays
    // silent. The tier last known is kept while the site is away.
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0]["online"], false);
    EXPECT_EQ(users[0]["tier"], "premium_plus");

    // Back, and the account's name changed: the user and the rules, no games fetched again.
    site->set_account({{"token", token.value}, {"name", "Renamed"}});
    from = pages.count();
    EXPECT_EQ(state->on_command("ping", "{}"), "");
    ASSERT_FALSE(pages.wait_for_type("rules", from).is_null());
    EXPECT_EQ(types_of(pages.texts(), from), (std::vector<std::string>{"user", "rules"}));
    users = pages.of_type("user", from);
    EXPECT_EQ(users[0]["online"], true);
    EXPECT_EQ(users[0]["name"], "Renamed");
    // The count was taken after the loop's own refreshes, so a single fetch caused by the ping
    // would show.
    EXPECT_EQ(site_requests("/games"), games_before);

    const auto info = log.texts(spdlog::level::info);
    EXPECT_EQ(std::count(info.begin(), info.end(), "The site is not reachable"), 1);
    EXPECT_TRUE(contains(info, "The site is reachable again"));
    EXPECT_TRUE(contains(info, "The account changed on the site: tier premium_plus"));
}

TEST_F(AppFlowsTest, AGameNoLongerOfferedRefetchesTheGames) {
    make_state(site_token("premium")).start();
    const auto games = wait_for_games();
    ASSERT_FALSE(games.is_null());
    // A single 404 is scripted for the drawings of whichever game is asked for; the list of games
    // itself still answers normally.
    site->script("GET /games/*/drawings",
                 json::array({{{"status", 404}, {"json", {{"error", {{"code", "NOT_FOUND"}}}}}}}));
    const auto from = pages.count();
    const auto game_id = games["games"][0]["id"].get<std::int64_t>();
    EXPECT_EQ(state->on_command("select_game", json{{"game_id", game_id}}.dump()), "");
    ASSERT_FALSE(wait_for_games(from).is_null());
    // Both the drawings and the games are published twice, and the games only after the drawings
    // have failed.
    EXPECT_EQ(types_of(pages.texts(), from),
              (std::vector<std::string>{"drawings", "drawings", "games", "games"}));
    const auto drawings = pages.of_type("drawings", from).back();
    EXPECT_EQ(drawings["error"], "This game is no longer offered.");
    // The failed game's id stays in the message so that the error can be matched to it, unlike
    // after a refused token, where the id goes back to 0.
    EXPECT_EQ(drawings["game_id"], game_id);
    EXPECT_EQ(drawings["pending"], false);
}

TEST_F(AppFlowsTest, DeletingTheTokenDuringAJobDiscardsItAndResetsEveryMessage) {
    testing::FakeBackend backend(testing::FakeBackend::until_stopped());
    compute::DeviceInfo processor(0);
    processor.kind = compute::DeviceInfo::kCpu;
    processor.name = "Test CPU";
    // A token that came from the command line: the file beside it is not the program's to remove.
    const auto token_file = directory / "auth";
    std::ofstream(token_file) << "kept\n";
    AppState::Config settings;
    settings.token_file = token_file;
    settings.backend = &backend;
    settings.devices = {processor};
    const auto start = ready_with_a_job(site_token("premium_plus"), std::move(settings));
    ASSERT_FALSE(start.empty());
    EXPECT_EQ(state->on_command("start", start), "");
    // The deletion must meet a job that is under way, so the running state is awaited first.
    ASSERT_FALSE(
        pages.wait_for([](const json& m) { return m["type"] == "job" && m["state"] == "running"; })
            .is_null());

    // Counted before the command: the worker may publish its first messages before it returns.
    const auto from = pages.count();
    EXPECT_EQ(state->on_command("delete_token", "{}"), "");
    ASSERT_FALSE(pages.wait_for_type("update", from).is_null());
    auto types = types_of(pages.texts(), from);
    // The job may still report "stopped" before the reset: only the tail's order is fixed.
    ASSERT_GE(types.size(), 8u);
    types.erase(types.begin(), types.end() - 8);
    EXPECT_EQ(types, (std::vector<std::string>{"results", "job", "auth", "user", "rules", "games",
                                               "drawings", "update"}));
    // The greeting must show the reset as well: index 1 is the auth message, 2 the user and 6 the
    // job.
    const auto greeting = state->greeting();
    EXPECT_EQ(json::parse(greeting[6])["state"], "idle");
    EXPECT_EQ(json::parse(greeting[1])["present"], false);
    EXPECT_EQ(json::parse(greeting[2])["token_status"], nullptr);
    EXPECT_TRUE(std::filesystem::exists(token_file));
    // The very command accepted before the deletion is now refused.
    EXPECT_EQ(state->on_command("start", start),
              "no job can start until the token is checked");
}

// The job tests' states run their searches on `backend`.
class AppFlowsJobTest : public AppFlowsTest {
  protected:
    // This one-argument form hides the base's two-argument one, so the call below has to name the
    // base class.
    std::string ready_with_a_job(const auth::Token& token) {
        AppState::Config settings;
        settings.backend = &backend;
        return AppFlowsTest::ready_with_a_job(token, std::move(settings));
    }
    json wait_for_job(const std::string& job_state, std::size_t from) {
        return pages.wait_for(
            [&](const json& m) { return m["type"] == "job" && m["state"] == job_state; }, from);
    }

    // As a member it outlives the test body, so it still exists when TearDown shuts down the state
    // that points to it.
    testing::FakeBackend backend{testing::FakeBackend::until_stopped()};
};

TEST_F(AppFlowsJobTest, StopEndsAJobWhoseAccountCheckTheSiteHolds) {
    const auto start = ready_with_a_job(site_token("premium"));
    ASSERT_FALSE(start.empty());
    // Scripted only after the state is ready, so that the delay falls on the job's own check and
    // not on the one made at start.
    site->script("GET /user", json::array({{{"delay_ms", 60000}}}));
    const auto users_before = site_requests("/user");
    const auto from = pages.count();
    EXPECT_EQ(state->on_command("start", start), "");
    // Stopping before the request reached the site would prove less: the check has to be held
    // there when the command arrives.
    ASSERT_TRUE(testing::wait_until([&] { return site_requests("/user") > users_before; },
                                    std::chrono::seconds(20)))
        << "the job's account check never reached the site";
    ASSERT_EQ(site_requests("/user"), users_before + 1);
    EXPECT_EQ(state->on_command("stop", "{}"), "");
    // Well inside the site's delay: the job did not wait for the answer.
    const auto stopped = wait_for_job("stopped", from);
    ASSERT_FALSE(stopped.is_null());
    EXPECT_EQ(stopped["message"], "Stopped. Nothing was sent.");
    // No search reached the backend, because the account check comes first and never finished.
    EXPECT_TRUE(backend.specs().empty());
}

TEST_F(AppFlowsJobTest, AnUpdateDemandedOnTheJobsCheckShowsTheSitesUpdateFields) {
    const auto token = site_token("premium");
    const auto start = ready_with_a_job(token);
    ASSERT_FALSE(start.empty());
    // HTTP status 426 means upgrade required. It is set after the start-up check has passed, so
    // the job's own check is the first to meet it.
    site->set_account({{"token", token.value},
                       {"status", 426},
                       {"minimum_version", "2.0.0"},
                       {"update_message", "Get 2.0."}});
    const auto from = pages.count();
    // The command is accepted, since the state does not yet know of the demand. The same command
    // is refused at once further down, when it does.
    EXPECT_EQ(state->on_command("start", start), "");
    const auto update = pages.wait_for_type("update", from);
    ASSERT_FALSE(update.is_null());
    EXPECT_EQ(update["required"], true);
    EXPECT_EQ(update["minimum_version"], "2.0.0");
    EXPECT_EQ(update["message"], "Get 2.0.");
    // The account was given no update address, and the message then carries the site's own
    // download page.
    EXPECT_EQ(update["url"], site->origin() + "/download");
    // The job goes back to idle here, not to "stopped" as it does after a stop command.
    ASSERT_FALSE(wait_for_job("idle", from).is_null());
    EXPECT_EQ(state->on_command("start", start), "This version of Ombrix must be updated first.");
    EXPECT_TRUE(backend.specs().empty());
}

TEST_F(AppFlowsTest, ShutdownDuringASlowAnswerReturnsAtOnce) {
    site->script("GET /user", json::array({{{"delay_ms", 60000}}}));
    make_state(site_token("free")).start();
    // Once the site holds the request, only the client's cancel can end the wait.
    ASSERT_TRUE(testing::wait_until([&] { return site_requests("/user") > 0; },
                                    std::chrono::seconds(20)))
        << "the account check never reached the site";
    ASSERT_EQ(site_requests("/user"), 1u);
    // The clock starts once the request is held, so the time to connect and send is not counted.
    const auto began = std::chrono::steady_clock::now();
    state->shutdown();
    // Far below the answer's delay: the client's cancel ended the exchange.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
}

}  // namespace
}  // namespace ombrix::app
