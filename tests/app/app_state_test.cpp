// The application state's commands and greeting, with a scripted site client: no network.

#include "app/app_state.h"

#include <gtest/gtest.h>

#include "app/account_messages.h"
#include "app/job_messages.h"
#include "app/page_recorder.h"
#include "config/constants.h"
#include "support/fake_backend.h"
#include "support/fake_site_client.h"
#include "support/log_recorder.h"

namespace ombrix::app {
namespace {

using testing::FakeSiteClient;

const std::string kToken = "om_" + std::string(60, 'a') + "1234";
constexpr auto kStart =
    R"({"type":"start","scope":"public","game_id":1,"algorithm":"lowest_delta_total",)"
    R"("start_date":"2024-01-01","end_date":"2024-01-02","seed_start":0,"seed_end":9,"max_offset":1})";

api::User active_user() {
    api::User user;
    user.token_status = "active";
    user.tier = "premium";
    return user;
}

class AppStateTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (state) state->shutdown();
        EXPECT_EQ(pages.faults(), std::vector<std::string>{});
    }

    AppState& make_state(auth::Token token, AppState::Config config = {}) {
        state = std::make_unique<AppState>(client, std::move(token), std::move(config),
                                           pages.publish());
        pages.watch(state.get());
        return *state;
    }

    // Starts with an active account and waits until its games are shown.
    void start_ready() {
        {
            auto lock = client.lock();
            client.user.push(testing::ok_response(active_user()));
            client.games.push(testing::ok_response(api::GameList{{{1, "Daily", "", 100, ""}}, {}}));
        }
        state->start();
        ASSERT_FALSE(pages
                         .wait_for([](const auto& m) {
                             return m["type"] == "games" && m["pending"] == false &&
                                    !m["games"].empty();
                         })
                         .is_null());
    }

    testing::LogRecorder log;
    FakeSiteClient client;
    PageRecorder pages;
    std::unique_ptr<AppState> state;
};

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
    make_state({kToken, auth::Source::cli}, std::move(settings));
    EXPECT_EQ(state->on_command("start", kStart), "no job can start until the token is checked");
    EXPECT_EQ(state->on_command("stop", "{}"), "No job is running.");
}

TEST_F(AppStateTest, OpensLinksOnlyWithALinkOpener) {
    std::vector<std::string> opened;
    bool opener_works = true;
    AppState::Config settings;
    settings.open_link = [&](const std::string& url) {
        opened.push_back(url);
        return opener_works;
    };
    make_state({kToken, auth::Source::cli}, std::move(settings));
    const std::string link = R"({"url":")" + api::base_url() + R"(/app/account"})";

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

    AppState host_only(client, {}, {}, [](const std::string&) {});
    EXPECT_EQ(host_only.on_command("open_link", link),
              "links are opened by the browser in this mode");
    EXPECT_EQ(host_only.on_command("open_update", "{}"),
              "links are opened by the browser in this mode");
}

TEST_F(AppStateTest, SelectsOnlyAListedGame) {
    make_state({kToken, auth::Source::cli});
    start_ready();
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

TEST_F(AppStateTest, ShutdownCancelsTheClientAndIsIdempotent) {
    make_state({});
    state->start();
    state->shutdown();
    state->shutdown();
    EXPECT_TRUE(client.cancelled());
}

}  // namespace
}  // namespace ombrix::app
