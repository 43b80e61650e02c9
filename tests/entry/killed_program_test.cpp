// The program as a whole, killed with SIGKILL while it searches and started again: its test
// build against the site stand-in, driven through the page's socket, paced and held by the test
// and keeping restore points every half second. After each restart the page offers the search
// from no further back than what the killed run booked in the interval and a second before its
// kill; after a Stop, from where it stopped; and the resumed search sends the site the results
// that an uninterrupted search by the program itself sends.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "server/page_client.h"
#include "support/booked_timeline.h"
#include "support/child_process.h"
#include "support/paced_backend.h"
#include "support/site_simulator.h"
#include "support/temp_dir.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kInterval = 500ms;
// How late a restore point may be kept after its interval.
constexpr auto kSlack = 1s;
// The pace the reports keep, in pairs per second. A run books ahead of it by up to a unit a
// thread, since each thread books its unit before it reports and is held.
constexpr double kPace = 2e6;
constexpr std::int64_t kGame = 7;
constexpr auto kStart = 60s;    // for the program to listen, or a job to start or stop
constexpr auto kFinish = 240s;  // for a search to end, on any machine

// One run of a program on a configuration directory of its own, with a page connected.
class ProgramRun {
  public:
    ProgramRun(const char* binary, const fs::path& config, const std::string& token,
               const std::optional<fs::path>& pacing)
        : child_({.args = {binary, "--host", "127.0.0.1", "--port", "0"},
                  .env = {{"OMBRIX_FORCE_CPU", "1"},
                          {"OMBRIX_CONFIG_DIR", config.string()},
                          {"OMBRIX_TOKEN", token},
                          {"OMBRIX_TEST_PACING",
                           pacing ? std::optional(pacing->string()) : std::nullopt}}}) {
        const std::string listening = "Listening on http://127.0.0.1:";
        if (!child_.wait_for_text(listening, kStart) || !child_.wait_for_text("\n", kStart)) {
            throw std::runtime_error("the program did not listen:\n" + output());
        }
        const std::string& out = child_.out();
        port_ = static_cast<std::uint16_t>(
            std::stoi(out.substr(out.find(listening) + listening.size())));
        connect();
    }

    // Called at every look at the page, about every 5 ms while the test waits on it.
    void on_each_look(std::function<void()> look) { look_ = std::move(look); }

    // A page of its own again: the program greets it with the job and results as they stand.
    void connect() {
        page_.reset();
        page_ = std::make_unique<testing::PageClient>(port_);
    }
    // The page goes, so that nothing waits on it to read.
    void disconnect() { page_.reset(); }

    void send(const json& command) { page_->send(command.dump()); }

    // The next message of `type` that `wanted` takes; a refusal or an ended program throws.
    json until(const std::string& type, const std::function<bool(const json&)>& wanted,
               const std::string& what, std::chrono::milliseconds limit = kStart) {
        const auto deadline = Clock::now() + limit;
        while (auto message = next(deadline)) {
            if ((*message)["type"] == type && wanted(*message)) return *message;
        }
        throw std::runtime_error("no " + what + " came in time:\n" + output());
    }

    json job_until(const std::function<bool(const json&)>& wanted, const std::string& what) {
        return until("job", wanted, what);
    }

    // Reads the page until the run is held by its pacing file, and answers the pairs it is
    // held at; a search that ended first throws.
    std::uint64_t until_held(const fs::path& pacing, const std::string& what) {
        const auto deadline = Clock::now() + kFinish;
        for (;;) {
            if (const auto held = testing::read_held(pacing)) return *held;
            if (!next(std::min(deadline, Clock::now() + 5ms)) && Clock::now() >= deadline) {
                throw std::runtime_error("the search was not held " + what + " in time:\n" +
                                         output());
            }
            if (searched_) throw std::runtime_error("the search ended before it was held " + what);
        }
    }

    // The pairs done that the page last showed.
    std::uint64_t shown() const { return shown_; }

    void kill() {
        child_.signal(SIGKILL);
        child_.wait(10s);
    }
    std::optional<int> stop() {
        page_.reset();
        child_.signal(SIGTERM);
        return child_.wait(30s);
    }
    std::string output() const { return child_.out() + child_.err(); }

  private:
    std::optional<json> next(Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            if (child_.wait(1ms)) throw std::runtime_error("the program ended:\n" + output());
            if (look_) look_();
            const auto text = page_->receive(5ms);
            if (!text) continue;
            json message = json::parse(*text);
            if (message["type"] == "error") {
                throw std::runtime_error("the program refused a command: " + *text);
            }
            if (message["type"] == "job") {
                shown_ = message["pairs_done"].get<std::uint64_t>();
                const json& state = message["state"];
                searched_ = state != "idle" && state != "checking" && state != "running";
            }
            return message;
        }
        return std::nullopt;
    }

    testing::ChildProcess child_;
    std::uint16_t port_ = 0;
    std::uint64_t shown_ = 0;
    bool searched_ = false;  // the last job message showed the search ended
    std::function<void()> look_;
    std::unique_ptr<testing::PageClient> page_;
};

// Starts a job as the page does: the game, then its newest five drawings.
void start_job(ProgramRun& run, const std::string& scope, std::uint32_t seed_end,
               std::uint32_t max_offset) {
    run.until(
        "games", [](const json& m) { return !m["games"].empty(); }, "the games");
    run.send({{"type", "select_game"}, {"game_id", kGame}});
    const json drawings = run.until(
        "drawings", [](const json& m) { return m["game_id"] == kGame && !m["drawings"].empty(); },
        "the game's drawings")["drawings"];
    run.send({{"type", "start"},
              {"scope", scope},
              {"game_id", kGame},
              {"algorithm", "lowest_delta_total"},
              {"start_date", drawings[drawings.size() - 5]["draw_date"]},
              {"end_date", drawings.back()["draw_date"]},
              {"seed_start", 0},
              {"seed_end", seed_end},
              {"max_offset", max_offset},
              {"winning_only", false}});
}

// The pairs the restarted program offers the interrupted search from.
std::uint64_t offered(ProgramRun& run) {
    return run
        .job_until([](const json& m) { return !m["interrupted"].is_null(); },
                   "the interrupted search")["interrupted"]["pairs_done"]
        .get<std::uint64_t>();
}

json sent_results(ProgramRun& run) {
    return run.until(
        "results",
        [](const json& m) { return m["present"] == true && m["submission"]["state"] == "sent"; },
        "results sent", kFinish);
}

// What two submissions of one search share: everything but where it is kept and how long it took.
json searched(json body) {
    body.erase("scope");
    body.erase("processing_ms");
    return body;
}

struct Shape {
    std::uint32_t max_offset;
    std::uint32_t seed_end;  // about 1e8 pairs, more than the paced runs here book
};

void PrintTo(const Shape& shape, std::ostream* out) {
    *out << "max offset " << shape.max_offset << ", seeds 0-" << shape.seed_end;
}

class KilledProgram : public ::testing::TestWithParam<Shape> {};

// Each run is held at a random number of pairs past where it began (a fixed draw, so a failure
// repeats), more than the interval and its slack at the pace, so that a restore point keeping
// nothing of the run would show, and killed there. What the next run does again, counted in
// pairs, is at most what the killed run booked in the interval and its slack before the kill.
TEST_P(KilledProgram, AKillRedoesAtMostTheIntervalsWorkAndAStopNothing) {
    const Shape shape = GetParam();
    testing::SiteSimulator site(OMBRIX_SITE_PORT, OMBRIX_SITE_DIR);
    const std::string token = site.token("premium_plus");
    testing::TempDir dir("ombrix-killed");
    const fs::path pacing = dir.path / "pacing";
    const auto pace = [&pacing](std::optional<std::uint64_t> hold_at) {
        testing::write_pacing_file(
            pacing, {.pairs_per_second = kPace, .hold_at = hold_at, .record = true}, kInterval);
    };
    pace(std::nullopt);

    // The uninterrupted search, by the product itself, beside the killed one.
    ProgramRun whole(OMBRIX_BINARY, dir.path / "whole", token, std::nullopt);
    start_job(whole, "public", shape.seed_end, shape.max_offset);
    whole.disconnect();

    testing::BookedTimeline booked(pacing);
    const auto paced_run = [&] {
        auto run =
            std::make_unique<ProgramRun>(OMBRIX_PACED_BINARY, dir.path / "killed", token, pacing);
        run->on_each_look([&booked] { booked.look(); });
        return run;
    };
    std::mt19937 random(shape.max_offset);
    std::uniform_real_distribution<double> seconds_at_pace(2.0, 3.5);
    const auto hold_past = [&](std::uint64_t pairs) {
        pace(pairs + static_cast<std::uint64_t>(kPace * seconds_at_pace(random)));
    };
    // Kills the run where it is held and starts the next, which answers where it offers the
    // search from; the killed run's last record is the test's last look at it.
    const auto kill_and_restart = [&](std::unique_ptr<ProgramRun>& run) {
        const auto killed_at = Clock::now();
        run->kill();
        booked.note(killed_at, testing::take_left_behind(pacing).booked);
        pace(std::nullopt);
        run = paced_run();
        return std::pair(killed_at, offered(*run));
    };

    auto run = paced_run();
    hold_past(0);
    booked.begin(0);
    start_job(*run, "private", shape.seed_end, shape.max_offset);
    std::uint64_t from = 0;
    for (int kill = 0; kill < 2; ++kill) {
        const std::uint64_t held = run->until_held(pacing, "for its kill");
        const auto [killed_at, kept] = kill_and_restart(run);
        const std::uint64_t redone = booked.last() - std::min(booked.last(), kept);
        const std::uint64_t allowed = booked.last() - booked.by(killed_at - kInterval - kSlack);
        EXPECT_GE(kept, from) << "the restore point went back";
        EXPECT_LE(redone, allowed)
            << "killed held at " << held << " pairs: " << booked.last() << " booked, " << kept
            << " kept";
        std::printf("max offset %u: killed held at %llu pairs with %llu booked, %llu kept: "
                    "%llu redone, %llu booked in the interval and its slack before the kill\n",
                    shape.max_offset, static_cast<unsigned long long>(held),
                    static_cast<unsigned long long>(booked.last()),
                    static_cast<unsigned long long>(kept), static_cast<unsigned long long>(redone),
                    static_cast<unsigned long long>(allowed));
        from = kept;
        hold_past(from);
        run->send({{"type", "resume"}});
        booked.begin(from);
    }

    // A Stop where the run is held: the restarted program offers every pair booked by then.
    run->until_held(pacing, "for its stop");
    run->send({{"type", "stop"}});
    const std::uint64_t shown =
        run->job_until(
               [](const json& m) { return m["state"] == "stopped" && m["resumable"] == true; },
               "a resumable stop")["pairs_done"]
            .get<std::uint64_t>();
    booked.look();
    const std::uint64_t kept = kill_and_restart(run).second;
    EXPECT_GE(kept, booked.last()) << "the stop lost work";
    EXPECT_GE(kept, shown) << "the stop lost work the page showed";
    std::printf("max offset %u: stopped with %llu pairs booked (the page showed %llu), %llu "
                "kept: %llu redone\n",
                shape.max_offset, static_cast<unsigned long long>(booked.last()),
                static_cast<unsigned long long>(shown), static_cast<unsigned long long>(kept),
                static_cast<unsigned long long>(booked.last() - std::min(booked.last(), kept)));
    // Unpaced from here: the rest of the search as fast as the machine goes.
    testing::write_pacing_file(pacing, {}, kInterval);
    run->send({{"type", "resume"}});

    sent_results(*run);
    whole.connect();
    sent_results(whole);
    const json stored = site.submissions();
    ASSERT_EQ(stored.size(), 2u);
    const bool resumed_first = stored[0]["body"]["scope"] == "private";
    EXPECT_TRUE(searched(stored[resumed_first ? 0 : 1]["body"]) ==
                searched(stored[resumed_first ? 1 : 0]["body"]))
        << "the resumed search sent other results than the uninterrupted one";
    EXPECT_EQ(run->stop(), 0) << run->output();
    EXPECT_EQ(whole.stop(), 0) << whole.output();
}

INSTANTIATE_TEST_SUITE_P(DeepOffsets, KilledProgram,
                         ::testing::Values(Shape{1'000, 99'999}, Shape{1'000'000, 99},
                                           Shape{100'000'000, 0}),
                         [](const ::testing::TestParamInfo<Shape>& shape) {
                             return "MaxOffset" + std::to_string(shape.param.max_offset);
                         });

}  // namespace
}  // namespace ombrix
