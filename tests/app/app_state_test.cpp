// The application state's commands and greeting, with a scripted site client: no network.

#include "app/app_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/account_messages.h"
#include "app/job_messages.h"
#include "app/page_recorder.h"
#include "config/constants.h"
#include "support/fake_backend.h"
#include "support/fake_site_client.h"
#include "support/gate.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace ombrix::app {
namespace {

using testing::FakeSiteClient;

// The token is 67 characters long: the three of the prefix, 60 times "a" and four digits. Most
// tests only need it to be present, while the leftover-file test also writes it to disk.
const std::string kToken = "om_" + std::string(60, 'a') + "1234";
// The fields must agree with the scripted site: game 1 is the game start_ready() lists, and the
// two dates are those of the two drawings make_job_state() pushes. Changing one side alone makes
// the job and its data disagree.
constexpr auto kStart =
    R"({"type":"start","scope":"public","game_id":1,"algorithm":"lowest_delta_total",)"
    R"("start_date":"2024-01-01","end_date":"2024-01-02","seed_start":0,"seed_end":9,"max_offset":1})";

using json = nlohmann::json;
using testing::FakeBackend;

api::User active_user() {
    api::User user;
    user.token_status = "active";
    user.tier = "premium";
    return user;
}

class AppStateTest : public ::testing::Test {
  protected:
    // Shuts the state down before reading the faults, so that none can be added by a late
    // publication. The pointer is null in a test that builds its own AppState, and a test that has
    // already shut down relies on a second shutdown() doing no harm.
    void TearDown() override {
        if (state) state->shutdown();
        EXPECT_EQ(pages.faults(), std::vector<std::string>{});
    }

    AppState& make_state(auth::Token token, AppState::Config config = {}) {
        state = std::make_unique<AppState>(client, std::move(token), std::move(config),
                                           pages.publish());
        // The recorder needs the finished object, so it can watch only after construction. It must
        // still come before start(): the recorder reads this pointer without a lock whenever a
        // message is published.
        pages.watch(state.get());
        return *state;
    }

    // Starts with an active account and waits until its games are shown.
    void start_ready() {
        {
            // The answers are scripted under the client's lock, and the inner block lets go of it
            // before start() sets off the requests that use them.
            auto lock = client.lock();
            client.user.push(testing::ok_response(active_user()));
            client.games.push(testing::ok_response(api::GameList{{{1, "Daily", "", 100, ""}}, {}}));
        }
        state->start();
        // The condition passes over the pending message and an empty list, so the account check
        // and the games fetch are both over when it matches. A failed ASSERT leaves only this
        // helper; the calling test goes on.
        ASSERT_FALSE(pages
                         .wait_for([](const auto& m) {
                             return m["type"] == "games" && m["pending"] == false &&
                                    !m["games"].empty();
                         })
                         .is_null());
    }

    // A backend whose searches find two seeds, and a run of drawings that kStart fits.
    AppState& make_job_state(FakeBackend& backend) {
        // Returns a state that is not started, so callers go on with start_ready(). The settings
        // hold only a pointer to the backend, which is a local of the test and is gone before
        // TearDown() runs. A test that starts jobs therefore calls shutdown() itself.
        AppState::Config settings;
        settings.backend = &backend;
        settings.job_settings.timing = {.retries = 0,
                                        .first_delay = std::chrono::milliseconds(1),
                                        .rate_limit_delay = std::chrono::milliseconds(1)};
        auto lock = client.lock();
        client.drawings.push(testing::ok_response(
            std::vector<api::Drawing>{{"2024-01-01", 5}, {"2024-01-02", 9}}));
        // Unlocked by hand because the lock shares its scope with the return statement, and the
        // state should not be built while the client is locked.
        lock.unlock();
        return make_state({kToken, auth::Source::cli}, std::move(settings));
    }

    // Pass pages.count(), taken before the command, as `from` when the same state may have been
    // published earlier; otherwise an old message satisfies the wait. The result is null if
    // nothing matches in time.
    json wait_for_job(const std::string& job_state, std::size_t from = 0) {
        return pages.wait_for(
            [&](const json& m) { return m["type"] == "job" && m["state"] == job_state; }, from);
    }

    // The second callable releases the account requests held by hold_users(), so that a command
    // wrongly waiting for one of them can still end instead of hanging the test.
    std::string promptly(std::string_view type, std::string_view text = "{}") {
        return testing::answered_promptly([&] { return state->on_command(type, text); },
                                          [this] { client.release_users(); });
    }

    testing::LogRecorder log;
    FakeSiteClient client;
    PageRecorder pages;
    // Declared last so that it is destroyed first: it uses the client, and its publish function
    // points into the recorder.
    std::unique_ptr<AppState> state;
};

// The order matters beyond this test: PageRecorder looks up each kind of message by its position
// here, and other tests read greeting()[6] for the job or [1] for the token. The token already
// shows, while everything that comes from the site is still empty.
TEST_F(AppStateTest, GreetsAPageBeforeStartWithTheEightInitialMessages) {
    const auth::Token token{kToken, auth::Source::env};
    make_state(token);
    EXPECT_EQ(state->greeting(),
              (std::vector<std::string>{update_message({}), auth_message(token), user_message({}),
                                        rules_message(std::nullopt), games_message({}, "", false),
                                        drawings_message(0, {}, "", false), job_message({}),
                                        results_message(nullptr)}));
    EXPECT_EQ(pages.count(), 0u);
    EXPECT_EQ(client.user_requests(), 0);
}

// A kill while the token was being saved left its temporary file, the token in it: gone at
// the next start, while the saved token and a save under way stay.
TEST_F(AppStateTest, AStartRemovesTheTemporaryFileAKilledTokenSaveLeft) {
    const testing::TempDir temp;
    const std::filesystem::path& dir = temp.path;
    const auto left = dir / ".auth.0badf00d.tmp";
    const auto recent = dir / ".auth.0badf00e.tmp";
    for (const auto& file : {left, recent, dir / "auth"}) std::ofstream(file) << kToken << "\n";
    // All three files have the same content, and the two temporary ones differ in age alone.
    // Backdating one by an hour marks it as left over, while the one just written could belong to
    // a save in progress.
    std::filesystem::last_write_time(left, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::hours(1));
    AppState::Config config;
    config.token_file = dir / "auth";
    // Constructing the state is enough to remove the file: start() is not called before the
    // checks.
    make_state({kToken, auth::Source::file}, std::move(config));
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(recent));
    EXPECT_TRUE(std::filesystem::exists(dir / "auth"));
}

// An empty answer means the command was accepted, any other text is the reason for refusal. Game 0
// is refused for its value, whereas game 1 gets as far as the missing token check, so the message
// is validated first.
TEST_F(AppStateTest, AnswersJobCommandsWithoutABackend) {
    make_state({});
    struct Case {
        std::string type, text, answer;
    } cases[] = {
        {"start", kStart, "no job can run: no backend"},
        {"stop", "{}", "no job is running"},
        {"retry_submit", "{}", "there is nothing to send again"},
        {"new_job", "{}", ""},
        {"values", R"({"seed":1,"offset":0,"count":5})", "there are no results to draw"},
        {"select_game", R"({"game_id":1})", "no game can be chosen until the token is checked"},
        {"select_game", R"({"game_id":0})", R"("game_id" must be a positive whole number)"},
        {"launch", "{}", R"(unknown message type "launch")"},
    };
    for (const auto& c : cases) EXPECT_EQ(state->on_command(c.type, c.text), c.answer) << c.type;
}

TEST_F(AppStateTest, RefusesAJobUntilTheAccountIsChecked) {
    testing::FakeBackend backend(testing::FakeBackend::until_stopped());
    AppState::Config settings;
    settings.backend = &backend;
    // There is a token, but start() is never called, so the account remains unchecked. The reply
    // to "stop" is worded differently from the one given without a backend, and both wordings are
    // pinned.
    make_state({kToken, auth::Source::cli}, std::move(settings));
    EXPECT_EQ(state->on_command("start", kStart), "no job can start until the token is checked");
    EXPECT_EQ(state->on_command("stop", "{}"), "No job is running.");
}

TEST_F(AppStateTest, OpensLinksOnlyWithALinkOpener) {
    std::vector<std::string> opened;
    bool opener_works = true;
    AppState::Config settings;
    // The opener captures both locals by reference, so the test can make it fail later although
    // the settings have been moved into the state. It records the address before it returns, so
    // failed attempts are listed too.
    settings.open_link = [&](const std::string& url) {
        opened.push_back(url);
        return opener_works;
    };
    make_state({kToken, auth::Source::cli}, std::move(settings));
    const std::string link = R"({"url":")" + api::base_url() + R"(/app/account"})";

    // Refused without calling the opener: the list checked below has three entries, two for the
    // account link and one for the download page.
    EXPECT_EQ(state->on_command("open_update", "{}"), "the site has not named a download page yet");
    EXPECT_EQ(state->on_command("open_link", link), "");
    opener_works = false;
    EXPECT_EQ(state->on_command("open_link", link),
              "The link could not be opened in your browser.");

    // A site that names no usable download page gets the program's own offered instead.
    start_ready();
    EXPECT_EQ(state->on_command("open_update", "{}"),
              "The download page could not be opened in your browser.");
    EXPECT_EQ(opened, (std::vector<std::string>{api::base_url() + "/app/account",
                                                api::base_url() + "/app/account",
                                                std::string(config::kUpdateUrl)}));
    const auto warnings = log.texts(spdlog::level::warn);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "The default browser could not be started for " + api::base_url() +
                            "/app/account"),
              warnings.end());

    // Has no link opener, because its settings are empty, and drops what it publishes, since the
    // recorder can watch only one state. Both commands are refused before an address matters.
    AppState host_only(client, {}, {}, [](const std::string&) {});
    EXPECT_EQ(host_only.on_command("open_link", link),
              "links are opened by the browser in this mode");
    EXPECT_EQ(host_only.on_command("open_update", "{}"),
              "links are opened by the browser in this mode");
}

TEST_F(AppStateTest, SelectsOnlyAListedGame) {
    make_state({kToken, auth::Source::cli});
    start_ready();
    // Refused without asking the site: the request list at the end holds game 1 only.
    EXPECT_EQ(state->on_command("select_game", R"({"game_id":2})"), "game 2 is not on the list");
    {
        auto lock = client.lock();
        client.drawings.push(testing::ok_response(std::vector<api::Drawing>{{"2024-01-01", 5}}));
    }
    EXPECT_EQ(state->on_command("select_game", R"({"game_id":1})"), "");
    const auto drawings = pages.wait_for(
        [](const auto& m) { return m["type"] == "drawings" && m["pending"] == false; });
    EXPECT_EQ(drawings["game_id"], 1);
    EXPECT_EQ(client.drawings_requests(), std::vector<std::int64_t>{1});
}

// One list with the pairs (5, 0) and (6, 1), both inside what kStart asks for: seeds 0 to 9 and
// offsets up to 1.
FakeBackend::Script two_seeds() {
    return FakeBackend::returning({.lists = {{{5, 0, 0.0}, {6, 1, 0.0}}}, .complete = true});
}

TEST_F(AppStateTest, JobCommandsAndTokenDeletionAnswerAtOnceWhileTheSiteIsSlow) {
    FakeBackend backend(two_seeds());
    make_job_state(backend);
    start_ready();
    // Held only after start_ready(), whose own account check would otherwise never be answered.
    client.hold_users();

    auto from = pages.count();
    EXPECT_EQ(promptly("start", kStart), "");
    ASSERT_TRUE(client.wait_for_users_held(1));
    // Pages hear of the job while its account check waits for the site.
    ASSERT_FALSE(wait_for_job("checking", from).is_null());
    EXPECT_EQ(promptly("stop"), "");
    ASSERT_FALSE(wait_for_job("stopped", from).is_null());

    EXPECT_EQ(promptly("start", kStart), "");
    // Two are held because stopping the first job did not end its request: that one still waits
    // for the site beside the second job's.
    ASSERT_TRUE(client.wait_for_users_held(2));
    // Taken afresh, so that the update message awaited below is the one the deletion causes and
    // not an earlier one.
    from = pages.count();
    EXPECT_EQ(promptly("delete_token"), "");
    // The worker resets every message without waiting for the job's check to end.
    ASSERT_FALSE(pages.wait_for_type("update", from).is_null());
    EXPECT_EQ(json::parse(state->greeting()[6])["state"], "idle");
    EXPECT_EQ(json::parse(state->greeting()[1])["present"], false);
    client.release_users();
    // Joins the job's checks: their answers came for a deleted token and must not show.
    state->shutdown();
    EXPECT_TRUE(json::parse(state->greeting()[2])["token_status"].is_null());
    // Neither start got past its account check, so the backend was never given a search.
    EXPECT_TRUE(backend.specs().empty());
}

TEST_F(AppStateTest, AnUpdateDemandedOnAnAccountCheckShowsTheUpdateScreen) {
    auto demand = testing::failed_response<api::User>(
        api::Outcome::update_required, 426, "GET /user failed: HTTP 426 UPDATE_REQUIRED",
        "UPDATE_REQUIRED");
    demand.minimum_version = "2.0.0";
    demand.update_message = "Get 2.0.";
    demand.update_url = "https://downloads.example.com/ombrix";
    // The job's own check, and "Refresh Token" on the page.
    for (const std::string trigger : {"start", "refresh_user"}) {
        // Each trigger gets its own client, recorder and state, as the first demand would block
        // the second run. The app is declared after what it uses and so is destroyed first.
        // TearDown() does not know these objects, hence the shutdown and fault check at the end of
        // the loop.
        SCOPED_TRACE(trigger);
        FakeSiteClient site;
        PageRecorder page;
        FakeBackend backend(two_seeds());
        AppState::Config settings;
        settings.backend = &backend;
        AppState app(site, {kToken, auth::Source::cli}, std::move(settings), page.publish());
        page.watch(&app);
        {
            auto lock = site.lock();
            site.user.push(testing::ok_response(active_user()));
            site.games.push(testing::ok_response(api::GameList{{{1, "Daily", "", 100, ""}}, {}}));
        }
        app.start();
        ASSERT_FALSE(page.wait_for([](const json& m) {
                             return m["type"] == "games" && !m["pending"] && !m["games"].empty();
                         }).is_null());
        {
            auto lock = site.lock();
            // Cleared first, so that no answer scripted earlier can be served before the demand.
            site.user.clear();
            site.user.push(demand);
        }
        const auto from = page.count();
        EXPECT_EQ(app.on_command(trigger, trigger == "start" ? kStart : "{}"), "");
        const auto update = page.wait_for_type("update", from);
        EXPECT_EQ(update.dump(),
                  R"({"message":"Get 2.0.","minimum_version":"2.0.0","required":true,)"
                  R"("type":"update","url":"https://downloads.example.com/ombrix"})");
        // Only "start" creates a job. The demand takes it back to idle rather than to failed,
        // since the update screen tells the user what happened.
        if (trigger == "start") {
            ASSERT_FALSE(page.wait_for([](const json& m) {
                                 return m["type"] == "job" && m["state"] == "idle";
                             }, from).is_null());
        }
        EXPECT_EQ(app.on_command("start", kStart), "This version of Ombrix must be updated first.");
        // As after a refused fetch: no rules, no games, no drawings.
        ASSERT_FALSE(page.wait_for_type("drawings", from).is_null());
        EXPECT_EQ(json::parse(app.greeting()[4])["games"], json::array());
        EXPECT_TRUE(json::parse(app.greeting()[3])["tier"].is_null());
        app.shutdown();
        EXPECT_TRUE(backend.specs().empty());
        EXPECT_EQ(page.faults(), std::vector<std::string>{});
    }
}

TEST_F(AppStateTest, AStartCannotSlipInWhileTheTokenIsDeleted) {
    testing::Gate slow_to_stop;
    // Reports no progress until the callback returns false, which is how a search learns that it
    // must stop. It then waits at the gate, holding open the moment between the request to stop
    // and the end of the search.
    FakeBackend backend([&](const compute::JobSpec& spec, const compute::ProgressCallback& progress) {
        while (progress({0, compute::pairs_total(spec), {}})) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        slow_to_stop.pass();
        return compute::SearchResult{};
    });
    make_job_state(backend);
    start_ready();
    EXPECT_EQ(state->on_command("start", kStart), "");
    ASSERT_FALSE(wait_for_job("running").is_null());

    EXPECT_EQ(state->on_command("delete_token", "{}"), "");
    // Proves that the deletion has reached the running search; without this wait the next start
    // could come before the deletion began.
    ASSERT_TRUE(slow_to_stop.wait_for_waiting(1));
    // While the search is still ending, a start finds the token gone, and says so at once.
    EXPECT_EQ(testing::answered_promptly([this] { return state->on_command("start", kStart); },
                                         [&] { slow_to_stop.open(); }),
              "no job can start until the token is checked");
    slow_to_stop.open();
    state->shutdown();
    // Only the first start reached the backend.
    EXPECT_EQ(backend.specs().size(), 1u);
}

TEST_F(AppStateTest, PingsAndChecksJoinOneThatWaitsAndTheQueueIsBounded) {
    make_state({kToken, auth::Source::cli});
    start_ready();
    const int users_before = client.user_requests();
    const int games_before = client.games_requests();
    client.hold_users();
    ASSERT_EQ(state->on_command("ping", "{}"), "");
    // Once the first ping is under way, every later one joins the one ping that waits.
    ASSERT_TRUE(client.wait_for_users_held(1));
    // The loop far exceeds the queue, which the next loop shows to take fewer than 200 requests.
    // If pings were queued one by one, some would be refused here.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(state->on_command("ping", "{}"), "");
    for (int i = 0; i < 50; ++i) ASSERT_EQ(state->on_command("refresh_user", "{}"), "");

    // The worker is held by the ping: what else the page asks for fills a bounded queue.
    int accepted = 0;
    // Games refreshes are not joined, so each accepted one takes a place. The number accepted
    // depends on the size of the queue, so the test counts it instead of fixing it.
    for (int i = 0; i < 200; ++i) {
        const auto answer = state->on_command("refresh_games", "{}");
        if (answer.empty()) {
            ++accepted;
        } else {
            EXPECT_EQ(answer, "Ombrix is still busy with earlier requests. Try again in a moment.");
        }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 200);

    client.release_users();
    // The one check fetches the games too, then each accepted refresh does.
    EXPECT_TRUE(testing::wait_until(
        [&] { return client.games_requests() >= games_before + 1 + accepted; },
        std::chrono::seconds(20)))
        << "the check and the accepted refreshes never all fetched the games";
    // The wait above ends at "at least"; this catches a surplus fetch. With 30 accepted, the count
    // must have grown by exactly 31.
    EXPECT_EQ(client.games_requests(), games_before + 1 + accepted);
    // The ping under way, the one ping that waited behind it, and the one check.
    EXPECT_EQ(client.user_requests(), users_before + 3);
}

// Works without a token as well. TearDown() adds a third shutdown() to the two made here.
TEST_F(AppStateTest, ShutdownCancelsTheClientAndIsIdempotent) {
    make_state({});
    state->start();
    state->shutdown();
    state->shutdown();
    EXPECT_TRUE(client.cancelled());
}

}  // namespace
}  // namespace ombrix::app
