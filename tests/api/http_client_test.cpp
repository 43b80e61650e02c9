/*
 * Runs HttpApiClient against local servers and checks its outcomes, messages, sent requests and
 * logged repeats. One suite shares a scripted simulator, another gives each test a peer that sends
 * exact response bytes, and a silent site serves the cancel test for connects and handshakes.
 * Typically a test sets the answers, calls the client and then reads back the recorded requests;
 * an unwanted repeat shows up there and as a warning. Cancel tests run the call on a second thread
 * and wait for a sign that it is under way before they cancel.
 */
#include "api/http_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/deflate.h"
#include "support/log_recorder.h"
#include "support/silent_site.h"
#include "support/site_simulator.h"
#include "support/tls_peer.h"
#include "support/wait_until.h"

namespace ombrix::api {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::raw_deflate;
using testing::zlib_wrapped;
using testing::http_answer;
using testing::SilentSite;
using testing::SiteSimulator;
using testing::TlsPeer;
using testing::wait_until;

// The nested braces build an object "error" that holds "code" and "message": nlohmann/json turns a
// list of pairs that start with a string into an object.
json error_document(const std::string& code, const std::string& message) {
    return {{"error", {{"code", code}, {"message", message}}}};
}

// The code in here outranks a status of 400, 403 or 426 when the client picks the outcome, but not
// a 503, which stays a server error.
const json kUpdateRequired = {{"error",
                               {{"code", "UPDATE_REQUIRED"},
                                {"message", "too old"},
                                {"minimum_version", "2.0.0"},
                                {"update_url", "https://example.org/download"},
                                {"update_message", "Please update."}}}};

// One simulator serves the whole suite, while GoogleTest builds a new fixture object, and with it
// a new log recorder, for each test. The reset before a test matters because scripts and recorded
// requests live in the shared simulator, and many tests count requests from zero.
class HttpApiClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // As the program does at start: a cancelled TLS connection may still be written to.
        std::signal(SIGPIPE, SIG_IGN);
        site_ = new SiteSimulator();
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void SetUp() override { site_->reset(); }

    // With the delay of 20 ms the three repeats of a failed GET wait 20, 40 and 80 ms, 140 ms in
    // all, which keeps failing calls short. The simulator's CA file is what lets the client accept
    // its certificate.
    static ClientOptions options(milliseconds retry_delay = milliseconds(20)) {
        ClientOptions options;
        options.base_url = site_->origin();
        options.ca_file = site_->ca_file();
        options.retry_delay = retry_delay;
        return options;
    }

    // The account name picks a token of the simulator, and the site's answer follows from it:
    // "premium_plus" reads back that tier, "revoked" gets a 401.
    static std::unique_ptr<HttpApiClient> client(const std::string& account = "premium",
                                                 milliseconds retry_delay = milliseconds(20)) {
        auto result = std::make_unique<HttpApiClient>(options(retry_delay));
        result->set_token(site_->token(account));
        return result;
    }

    static SiteSimulator* site_;
    std::vector<std::string> warnings() const { return log_.texts(spdlog::level::warn); }

    testing::LogRecorder log_;
};

SiteSimulator* HttpApiClientTest::site_ = nullptr;

TEST_F(HttpApiClientTest, ReadsTheSitesDocuments) {
    auto api = client("premium_plus");
    const auto user = api->get_user();
    ASSERT_EQ(user.outcome, Outcome::ok) << user.message;
    EXPECT_EQ(user.status, 200);
    EXPECT_EQ(user.message, "");
    EXPECT_TRUE(user.value.active());
    EXPECT_EQ(user.value.tier, "premium_plus");

    const auto games = api->get_games();
    ASSERT_EQ(games.outcome, Outcome::ok) << games.message;
    ASSERT_FALSE(games.value.games.empty());
    EXPECT_TRUE(games.value.skipped.empty());

    const auto drawings = api->get_drawings(games.value.games.front().id);
    ASSERT_EQ(drawings.outcome, Outcome::ok) << drawings.message;
    EXPECT_GT(drawings.value.size(), 100u);

    const auto missing = api->get_drawings(987654321);
    EXPECT_EQ(missing.outcome, Outcome::not_found);
    EXPECT_TRUE(missing.message.starts_with("GET /games/987654321/drawings failed: HTTP 404"))
        << missing.message;

    const auto revoked = client("revoked")->get_user();
    EXPECT_EQ(revoked.outcome, Outcome::unauthorized);
    EXPECT_EQ(revoked.status, 401);
}

TEST_F(HttpApiClientTest, ClassifiesEveryKindOfAnswer) {
    struct Case {
        json answer;
        Outcome outcome;
        std::string code;
        std::string message;
    };
    const auto doc = [](int status, const json& document) {
        return json{{"status", status}, {"json", document}};
    };
    const auto bare = [](int status) { return json{{"status", status}, {"body", ""}}; };
    // A 200 whose document cannot be read, a 201 or 204 and a redirect are all malformed; a 4xx
    // without an outcome of its own, such as 400, 410 or a plain 426, is rejected. Text follows
    // the status in the message only when the body holds an error object. The 302 points to
    // another path, so following it would show in the path check at the end.
    const std::vector<Case> cases = {
        {{{"status", 200}, {"body", "<html>"}},
         Outcome::malformed,
         "",
         "GET /user: the /user answer is not valid JSON"},
        {{{"status", 200}, {"json", {{"token_status", "active"}}}},
         Outcome::malformed,
         "",
         "GET /user: the /user answer: update_required must be true or false"},
        {bare(201), Outcome::malformed, "", "GET /user failed: HTTP 201"},
        {doc(201, error_document("CREATED", "odd")), Outcome::malformed, "CREATED",
         "GET /user failed: HTTP 201 CREATED: odd"},
        {bare(204), Outcome::malformed, "", "GET /user failed: HTTP 204"},
        {{{"status", 302}, {"body", ""}, {"headers", {{"Location", "/api/ombrix/games"}}}},
         Outcome::malformed,
         "",
         "GET /user failed: HTTP 302"},
        {bare(400), Outcome::rejected, "", "GET /user failed: HTTP 400"},
        {doc(400, kUpdateRequired), Outcome::update_required, "UPDATE_REQUIRED",
         "GET /user failed: HTTP 400 UPDATE_REQUIRED: too old"},
        {doc(401, error_document("TOKEN_REVOKED", "revoked")), Outcome::unauthorized,
         "TOKEN_REVOKED", "GET /user failed: HTTP 401 TOKEN_REVOKED: revoked"},
        {bare(403), Outcome::forbidden, "", "GET /user failed: HTTP 403"},
        {doc(403, kUpdateRequired), Outcome::update_required, "UPDATE_REQUIRED",
         "GET /user failed: HTTP 403 UPDATE_REQUIRED: too old"},
        {doc(404, error_document("NOT_FOUND", "gone")), Outcome::not_found, "NOT_FOUND",
         "GET /user failed: HTTP 404 NOT_FOUND: gone"},
        {bare(410), Outcome::rejected, "", "GET /user failed: HTTP 410"},
        {doc(426, error_document("UPGRADE", "tls")), Outcome::rejected, "UPGRADE",
         "GET /user failed: HTTP 426 UPGRADE: tls"},
        {doc(426, kUpdateRequired), Outcome::update_required, "UPDATE_REQUIRED",
         "GET /user failed: HTTP 426 UPDATE_REQUIRED: too old"},
        {doc(429, error_document("RATE_LIMITED", "slow down")), Outcome::rate_limited,
         "RATE_LIMITED", "GET /user failed: HTTP 429 RATE_LIMITED: slow down"},
        {bare(500), Outcome::server_error, "", "GET /user failed: HTTP 500"},
        {doc(500, error_document("DB", "database down")), Outcome::server_error, "DB",
         "GET /user failed: HTTP 500 DB: database down"},
        {doc(503, kUpdateRequired), Outcome::server_error, "UPDATE_REQUIRED",
         "GET /user failed: HTTP 503 UPDATE_REQUIRED: too old"},
    };
    auto api = client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        // With "last" the final answer keeps being given, so the repeats after a 5xx meet the same
        // one; a script without it hands over to the simulator's normal answers when used up.
        site_->script("GET /user", json::array({c.answer}), "last");
        const auto response = api->get_user();
        EXPECT_EQ(response.outcome, c.outcome);
        EXPECT_EQ(response.status, c.answer["status"].get<int>());
        EXPECT_EQ(response.code, c.code);
        EXPECT_EQ(response.message, c.message);
        // A failed call leaves the value default-constructed, so callers must look at the outcome
        // before they use it.
        EXPECT_EQ(response.value, User{});
        // The update members are filled only for the outcome update_required: the 503 row carries
        // the same document, yet they stay empty.
        const bool update = c.outcome == Outcome::update_required;
        EXPECT_EQ(response.minimum_version, update ? "2.0.0" : "");
        EXPECT_EQ(response.update_url, update ? "https://example.org/download" : "");
        EXPECT_EQ(response.update_message, update ? "Please update." : "");
    }
    // Only the answers of 500 and above were repeated, and no redirect was followed.
    std::size_t expected_requests = 0;
    // 16 rows are below 500 and sent once, 3 are 500 or above and sent four times: 16 + 12 = 28
    // requests.
    for (const auto& c : cases) expected_requests += c.answer["status"].get<int>() >= 500 ? 4u : 1u;
    const auto requests = site_->requests();
    EXPECT_EQ(requests.size(), expected_requests);
    for (const auto& request : requests) EXPECT_EQ(request["path"], "/api/ombrix/user");
}

TEST_F(HttpApiClientTest, RepeatsAFailedGetWithDoublingWaits) {
    site_->script("GET /games", json::array({{{"status", 503}}}), "last");
    const auto response = client()->get_games();
    EXPECT_EQ(response.outcome, Outcome::server_error);
    EXPECT_EQ(response.status, 503);
    // The first try and three repeats. The fourth failure goes to the caller and is not logged,
    // hence three warnings, whose waits double from 20 ms.
    EXPECT_EQ(site_->requests().size(), 4u);
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "GET /games failed: HTTP 503; trying again in 20 ms (1 of 3)",
                              "GET /games failed: HTTP 503; trying again in 40 ms (2 of 3)",
                              "GET /games failed: HTTP 503; trying again in 80 ms (3 of 3)"}));
}

// Whoever shows a long wait hears of each try as it starts and of each wait before the next.
TEST_F(HttpApiClientTest, TellsEachTryAndWhenTheNextStarts) {
    site_->script("GET /games", json::array({{{"status", 503}}, {{"status", 503}}}));
    auto http = client();
    std::vector<api::Attempt> told;
    http->watch_attempts([&](const api::Attempt& attempt) { told.push_back(attempt); });
    const auto before = std::chrono::system_clock::now();
    EXPECT_EQ(http->get_games().outcome, Outcome::ok);
    ASSERT_EQ(told.size(), 5u);
    // Each pair is the try's number and whether a next start is given: a report without one marks
    // a try that starts, a report with one marks the wait after it. Two failures and a success
    // make 3 starts and 2 waits.
    const std::vector<std::pair<int, bool>> expected = {
        {1, false}, {1, true}, {2, false}, {2, true}, {3, false}};
    for (std::size_t i = 0; i < told.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(told[i].request, "GET /games");
        EXPECT_EQ(told[i].number, expected[i].first);
        EXPECT_EQ(told[i].of, 4);
        EXPECT_EQ(told[i].next_at.has_value(), expected[i].second);
    }
    EXPECT_GE(*told[1].next_at, before + std::chrono::milliseconds(20));
    // An empty callback ends the reports. The one above refers to the local vector, so it must not
    // be called once this test's variables are gone.
    http->watch_attempts({});
    told.clear();
    EXPECT_EQ(http->get_games().outcome, Outcome::ok);
    EXPECT_TRUE(told.empty());
}

TEST_F(HttpApiClientTest, ARepeatCanSucceedAfterADroppedConnection) {
    // The dropped connection gives no status and the 502 an error status; both are repeated, and
    // the third request is answered normally.
    site_->script("GET /games", json::array({{{"drop", true}}, {{"status", 502}}}));
    const auto response = client()->get_games();
    EXPECT_EQ(response.outcome, Outcome::ok) << response.message;
    EXPECT_EQ(response.message, "");
    EXPECT_EQ(site_->requests().size(), 3u);
    const auto lines = warnings();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("GET /games failed: "));
    EXPECT_TRUE(lines[0].ends_with(" (" + site_->origin() + "); trying again in 20 ms (1 of 3)"))
        << lines[0];
    EXPECT_EQ(lines[1], "GET /games failed: HTTP 502; trying again in 40 ms (2 of 3)");
}

TEST_F(HttpApiClientTest, NeverRepeatsAPostOrAnAnswerBelow500) {
    auto api = client();
    // One answer for each of the two calls. If the first were repeated, it would use up the drop
    // meant for the second, and the request count of 4 would not hold.
    site_->script("POST /completed", json::array({{{"status", 503}}, {{"drop", true}}}));
    EXPECT_EQ(api->post_completed("{}").outcome, Outcome::server_error);
    EXPECT_EQ(api->post_completed("{}").outcome, Outcome::unreachable);
    site_->script("GET /games", json::array({{{"status", 429}}}), "last");
    EXPECT_EQ(api->get_games().outcome, Outcome::rate_limited);
    site_->script("GET /user", json::array({{{"status", 499}}}), "last");
    EXPECT_EQ(api->get_user().outcome, Outcome::rejected);
    EXPECT_EQ(site_->requests().size(), 4u);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(HttpApiClientTest, CancelEndsARepeatWaitAndAllLaterRepeats) {
    site_->script("GET /games", json::array({{{"status", 503}}}), "last");
    // Ten minutes between tries makes the result plain: if the call ends within seconds, only the
    // cancel can have ended it.
    auto api = client("premium", std::chrono::minutes(10));
    // The future of std::async waits for its thread when destroyed. It is declared after the
    // client, so it goes first and the thread never sees a destroyed client.
    auto pending = std::async(std::launch::async, [&] { return api->get_games(); });
    // The warning announces the coming repeat, so it is the sign that the first try is over.
    ASSERT_TRUE(wait_until([&] { return !warnings().empty(); }, std::chrono::seconds(20)))
        << "the failed GET was never announced for a repeat";
    api->cancel();
    // A missed cancel would hold this for ten minutes.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto response = pending.get();
    // The cancelled wait hands back the answer of the last try instead of an error of its own.
    EXPECT_EQ(response.outcome, Outcome::server_error);
    EXPECT_EQ(response.status, 503);

    // Still sent after the cancel, once.
    EXPECT_EQ(api->get_games().status, 503);
    EXPECT_EQ(site_->requests().size(), 2u);
    EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(HttpApiClientTest, CancelAbortsAnExchangeUnderWay) {
    site_->script("GET /user", json::array({{{"delay_ms", 60000}}}));
    auto api = client();
    auto pending = std::async(std::launch::async, [&] { return api->get_user(); });
    ASSERT_TRUE(wait_until([&] { return !site_->requests().empty(); }, std::chrono::seconds(20)))
        << "the request never reached the site";
    api->cancel();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto response = pending.get();
    EXPECT_EQ(response.outcome, Outcome::unreachable);
    // Status 0 means no answer came. The single request shows that the aborted GET, though
    // unreachable, was not repeated.
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(site_->requests().size(), 1u);
}

TEST_F(HttpApiClientTest, GivesUpOnASilentSiteAfterTheReadTimeout) {
    site_->script("GET /user", json::array({{{"delay_ms", 60000}}}));
    // The class name is needed because the new local variable already hides the function in its
    // own initializer.
    auto options = HttpApiClientTest::options();
    // The site would answer after 60 s, so a limit of 1 s ends the read first; without repeats it
    // ends the call too, and "Read" in the message is the step that failed.
    options.io_timeout = std::chrono::seconds(1);
    options.retries = 0;
    HttpApiClient api(options);
    const auto response = api.get_user();
    EXPECT_EQ(response.outcome, Outcome::unreachable);
    EXPECT_EQ(response.message, "GET /user failed: Read (" + site_->origin() + ")");
}

TEST_F(HttpApiClientTest, SendsTheVersionAndTheBearerTokenOnlyWhenThereIsOne) {
    auto api = client("free");
    api->get_user();
    // An empty token means no Authorization header at all, not a header with nothing after Bearer.
    api->set_token("");
    api->get_games();
    const auto requests = site_->requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& with_token = requests[0]["headers"];
    EXPECT_EQ(with_token["authorization"], "Bearer " + site_->token("free"));
    EXPECT_EQ(with_token["x-version"], "1.0.0");
    EXPECT_NE(with_token.value("accept-encoding", "").find("gzip"), std::string::npos);
    EXPECT_FALSE(requests[1]["headers"].contains("authorization"));
    EXPECT_EQ(requests[1]["headers"]["x-version"], "1.0.0");
    EXPECT_EQ(requests[1]["method"], "GET");
    EXPECT_EQ(requests[1]["path"], "/api/ombrix/games");
}

TEST_F(HttpApiClientTest, ANewTokenWaitsForTheRequestUnderWay) {
    site_->script("GET /user", json::array({{{"delay_ms", 500}}}));
    auto api = client("free");
    auto pending = std::async(std::launch::async, [&] { return api->get_user(); });
    ASSERT_TRUE(wait_until([&] { return !site_->requests().empty(); }, std::chrono::seconds(20)))
        << "the request never reached the site";
    api->set_token(site_->token("premium"));
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The account's tier shows which token a request carried: the open one keeps "free", and the
    // next uses "premium".
    EXPECT_EQ(pending.get().value.tier, "free");
    EXPECT_EQ(api->get_user().value.tier, "premium");
    const auto requests = site_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer " + site_->token("free"));
    EXPECT_EQ(requests[1]["headers"]["authorization"], "Bearer " + site_->token("premium"));
}

TEST_F(HttpApiClientTest, PostsTheBodyGzipCompressed) {
    const std::string body =
        R"({"drawings":[1,2,3],"game_id":1,"method":"lowest_delta_total","note":"café …"})";
    const json receipt = {{"ingest_id", 41},
                          {"stored_in", "results_2026_12"},
                          {"received", 2},
                          {"saved", 1},
                          {"rejected", {{{"index", 1}, {"reason", "duplicate"}}}}};
    site_->script("POST /completed", json::array({{{"status", 200}, {"json", receipt}}}));
    const auto response = client()->post_completed(body);
    ASSERT_EQ(response.outcome, Outcome::ok) << response.message;
    EXPECT_EQ(response.value.ingest_id, 41);
    EXPECT_EQ(response.value.saved, 1u);
    ASSERT_EQ(response.value.rejected.size(), 1u);
    EXPECT_EQ(response.value.rejected[0].reason, "duplicate");

    const auto requests = site_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], "/api/ombrix/completed");
    EXPECT_EQ(requests[0]["headers"]["content-encoding"], "gzip");
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
    // The record equals the plain text although the header says gzip, so the simulator unpacks a
    // body before it records it.
    EXPECT_EQ(requests[0]["body"], body);
}

// The simulator closes a connection after 2 s of quiet, as sites do after a while; a
// submission at the end of a long search must not fail on the connection the site dropped.
TEST_F(HttpApiClientTest, APostAfterAQuietSpellNeedsNoRepeat) {
    auto api = client();
    ASSERT_EQ(api->get_user().outcome, Outcome::ok);
    // The wait ends when the client's own socket shows the site's close, so the POST starts while
    // the kept connection is already dead. As a POST is not repeated, success means that a new
    // connection was opened first.
    ASSERT_TRUE(wait_until(
        [] { return testing::loopback_client_in(static_cast<std::uint16_t>(site_->port()), "08"); },
        std::chrono::seconds(20)))
        << "the site never closed the quiet connection";
    const json receipt = {{"ingest_id", 1},
                          {"stored_in", "results_2026_12"},
                          {"received", 0},
                          {"saved", 0},
                          {"rejected", json::array()}};
    site_->script("POST /completed", json::array({{{"status", 200}, {"json", receipt}}}));
    const auto response = api->post_completed("{}");
    EXPECT_EQ(response.outcome, Outcome::ok) << response.message;
}

TEST_F(HttpApiClientTest, RefusesACertificateForAnotherHost) {
    SiteSimulator impostor({"--cert-name", "DNS:example.org"});
    auto options = HttpApiClientTest::options();
    options.base_url = impostor.origin();
    // The client trusts the impostor's own CA, so the host name is the one thing wrong: the
    // certificate is made out to example.org.
    options.ca_file = impostor.ca_file();
    options.retries = 0;
    HttpApiClient api(options);
    api.set_token(impostor.token("premium"));
    const auto response = api.get_user();
    EXPECT_EQ(response.outcome, Outcome::unreachable);
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.message,
              "GET /user failed: SSLServerVerification (" + impostor.origin() + ")");
}

TEST_F(HttpApiClientTest, RefusesACertificateFromAnUnknownAuthority) {
    auto options = HttpApiClientTest::options();
    options.ca_file = "";  // the system's trust store does not know the simulator's CA
    options.retries = 0;
    const auto response = HttpApiClient(options).get_user();
    EXPECT_EQ(response.outcome, Outcome::unreachable);
    EXPECT_EQ(response.message,
              "GET /user failed: SSLServerVerification (" + site_->origin() + ")");
    EXPECT_TRUE(site_->requests().empty());
}

TEST(HttpApiClient, NeverSpeaksToAnOriginThatIsNotHttps) {
    ClientOptions options;
    options.base_url = "http://127.0.0.1:9";
    options.retries = 0;
    const auto response = HttpApiClient(options).get_user();
    EXPECT_EQ(response.outcome, Outcome::unreachable);
    EXPECT_EQ(response.message, "GET /user failed: not an HTTPS address (http://127.0.0.1:9)");
}


// The HTTP library holds its lock through the connect and the TLS handshake; a cancel that
// waited for them would keep a hung site's time-outs (a minute here) between a SIGTERM and
// the exit.
TEST(HttpApiClientCancel, AbortsAConnectOrAHandshakeAtOnce) {
    // This test has no fixture, so it sets the signal itself; by default SIGPIPE ends the process
    // on a write to a closed socket.
    std::signal(SIGPIPE, SIG_IGN);
    // queue_full chooses where the client gets stuck: in the connect, or in the TLS handshake
    // after it. state is the TCP state the client's socket must reach before the cancel is sent.
    struct Case {
        const char* what;
        bool queue_full;
        const char* state;
        bool post;
    };
    const Case cases[] = {
        {"a connection the site never completes", true, "02", false},
        {"a TLS handshake the site never answers", false, "01", false},
        {"the handshake of a submission", false, "01", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SilentSite site(c.queue_full);
        ClientOptions options;
        options.base_url = site.origin();
        options.ca_file = "";  // the system's; this site never gets as far as a certificate
        options.connect_timeout = std::chrono::seconds(60);
        options.retries = 0;
        HttpApiClient api(options);
        // The two calls return different response types, so each is reduced to the same pair of
        // outcome and message, which gives the lambda one return type.
        auto pending = std::async(std::launch::async, [&] {
            if (c.post) {
                const auto response = api.post_completed("{}");
                return std::pair(response.outcome, response.message);
            }
            const auto response = api.get_user();
            return std::pair(response.outcome, response.message);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!site.has_client_in(c.state)) {
            // The 5 ms wait paces the loop and also notices a call that ended too early. get() may
            // be called only once on a future; here it is evaluated only on failure, when the test
            // stops.
            ASSERT_NE(pending.wait_for(milliseconds(5)), std::future_status::ready)
                << pending.get().second;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the client's socket never reached TCP state " << c.state;
        }
        api.cancel();
        // Half the time-out: only the cancel can have ended the exchange by then.
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the cancel left the exchange to run to its time-out";
        EXPECT_EQ(pending.get().first, Outcome::unreachable);
    }
}

// Each test starts its own peer and takes origin and CA file from it, so no server is shared. The
// number of repeats stays at the default unless a test changes it, so an unwanted repeat would
// show up as an extra request.
class HttpApiClientPeerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    static ClientOptions options(const TlsPeer& peer) {
        ClientOptions options;
        options.base_url = peer.origin();
        options.ca_file = peer.ca_file();
        options.retry_delay = milliseconds(10);
        return options;
    }

    std::vector<std::string> warnings() const { return log_.texts(spdlog::level::warn); }
    testing::LogRecorder log_;
};

const std::string kUser =
    R"({"token_status":"active","tier":"premium","update_required":false,"update_url":"u"})";
const std::string kReceipt =
    R"({"ingest_id":7,"stored_in":"results","received":1,"saved":1,"rejected":[]})";

// Some web servers answer "deflate" with a raw stream, without the zlib wrapper. And once the
// status line has come, the site has answered: a body that cannot be read makes the answer
// malformed, never unreachable, and nothing is sent again (a repeated POST is stored again).
TEST_F(HttpApiClientPeerTest, ReadsBothDeflatesAndNeverTakesAnAnswerForNone) {
    struct Case {
        const char* what;
        bool post;
        std::string answer;
        Outcome outcome;
        std::string message;
    };
    const auto coded = [](const char* coding, const std::string& body) {
        return http_answer(200, fmt::format("Content-Encoding: {}\r\n", coding), body);
    };
    // Only the first 20 characters of the document are given as the body, so the status line
    // arrives whole but the JSON does not.
    const std::string cut_short =
        http_answer(200, "Connection: close\r\n", kUser.substr(0, 20), 500);
    // The "br" row holds plain JSON under a coding the client did not offer: it has to be refused,
    // not read as if uncoded. The 401 row shows that error bodies are decoded too, since code and
    // message come from inside the compressed text. The rows share one client, so a failed row
    // must leave it usable for the next.
    const std::vector<Case> cases = {
        {"raw deflate", false, coded("deflate", raw_deflate(kUser)), Outcome::ok, ""},
        {"zlib deflate", false, coded("deflate", zlib_wrapped(kUser)), Outcome::ok, ""},
        {"a raw deflate receipt", true, coded("deflate", raw_deflate(kReceipt)), Outcome::ok,
         ""},
        {"an unknown coding", false, coded("br", kUser), Outcome::malformed,
         R"(GET /user failed: HTTP 200 whose body in the coding "br" could not be decoded)"},
        {"a body cut short", false, cut_short, Outcome::malformed,
         "GET /user failed: HTTP 200 whose body could not be read (Read)"},
        {"a receipt cut short", true, cut_short, Outcome::malformed,
         "POST /completed failed: HTTP 200 whose body could not be read (Read)"},
        {"a coded refusal", false,
         http_answer(401, "Content-Encoding: deflate\r\n",
                     raw_deflate(R"({"error":{"code":"TOKEN_REVOKED","message":"gone"}})")),
         Outcome::unauthorized, "GET /user failed: HTTP 401 TOKEN_REVOKED: gone"},
    };
    // Captured by reference and changed only between calls, when the client has no request open.
    // Declared before the peer, it outlives the handler that reads it.
    std::string answer;
    TlsPeer peer([&answer](const std::string&) { return answer; }, std::chrono::seconds(5));
    HttpApiClient api(options(peer));
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answer = c.answer;
        std::pair<Outcome, std::string> result;
        if (c.post) {
            auto response = api.post_completed("{}");
            result = {response.outcome, response.message};
        } else {
            auto response = api.get_user();
            result = {response.outcome, response.message};
        }
        const auto& [outcome, message] = result;
        ++sent;
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(message, c.message);
        const auto requests = peer.requests();
        ASSERT_EQ(requests.size(), sent);
        // The recorded request is raw text, so the line breaks around the header make the match
        // exact: nothing besides gzip and deflate is offered.
        EXPECT_NE(requests.back().find("\r\nAccept-Encoding: gzip, deflate\r\n"),
                  std::string::npos)
            << requests.back();
    }
    EXPECT_TRUE(warnings().empty());
}

// A site that closes a quiet connection sooner than the client stops reusing it (here when
// the test says, with a TLS close notice): the notice waits on the socket, and the next
// request must go on a new connection instead of failing on the old one.
TEST_F(HttpApiClientPeerTest, OpensANewConnectionWhenTheSiteClosedTheKeptOne) {
    // The long limit keeps the peer from closing a quiet connection by itself during the test, so
    // close_kept_connection decides when it happens.
    TlsPeer peer(
        [](const std::string& line) {
            return http_answer(200, "", line.starts_with("POST") ? kReceipt : kUser);
        },
        std::chrono::minutes(10));
    HttpApiClient api(options(peer));
    ASSERT_EQ(api.get_user().outcome, Outcome::ok);
    ASSERT_EQ(api.get_user().outcome, Outcome::ok);
    EXPECT_EQ(peer.connections(), 1);  // kept while the site keeps it
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(peer.close_kept_connection());
        const auto user = api.get_user();
        EXPECT_EQ(user.outcome, Outcome::ok) << user.message;
    }
    // The POST is the hard case: a GET could be rescued by a repeat, a submission cannot.
    ASSERT_TRUE(peer.close_kept_connection());
    const auto receipt = api.post_completed("{}");
    EXPECT_EQ(receipt.outcome, Outcome::ok) << receipt.message;
    // Six requests are 2 + 3 + 1. The first two shared a connection and each of the four closes
    // forced a new one: 1 + 4 = 5.
    EXPECT_EQ(peer.requests().size(), 6u);
    EXPECT_EQ(peer.connections(), 5);
    // A GET that failed on the old connection and was repeated would also end in ok; the absence
    // of warnings rules that out.
    EXPECT_TRUE(warnings().empty()) << warnings().front();
}

}  // namespace
}  // namespace ombrix::api
