// The page's commands: parsed and answered at once; whatever needs the site goes to the worker.

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>
#include <variant>
#include <vector>

#include "app/app_state_impl.h"
#include "app/commands.h"
#include "app/job_messages.h"
#include "compute/generate.h"

namespace ombrix::app {
namespace {

constexpr auto kUpdateFirst = "This version of Ombrix must be updated first.";
constexpr auto kBrowserMode = "links are opened by the browser in this mode";

// Inherits from one lambda per command and merges their call operators, so std::visit picks the
// handler by the command's type. There is no catch-all, so a new alternative in Command without a
// handler here fails to compile.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

}  // namespace

// An empty answer means only that the worker took the task. Its outcome reaches the page later,
// through a published message.
std::string AppState::Impl::post(TaskWorker::Task task, std::string tag) {
    if (worker.post(std::move(task), std::move(tag))) return {};
    return "Ombrix is still busy with earlier requests. Try again in a moment.";
}

// Callers test config.open_link first, because calling an empty std::function throws. On failure
// the page gets the fixed sentence, and the URL goes to the log only.
std::string AppState::Impl::open(const std::string& url, const char* failure) {
    if (config.open_link(url)) {
        spdlog::info("Opened {} in the default browser", url);
        return {};
    }
    spdlog::warn("The default browser could not be started for {}", url);
    return failure;
}

// Takes the state lock itself, so it must not be called with that lock held: the mutex is not
// recursive. A required update is reported ahead of an unchecked token.
std::string AppState::Impl::job_refusal() const {
    std::lock_guard lock(state_mutex);
    if (update_view.required) return kUpdateFirst;
    if (!ready) return "no job can start until the token is checked";
    return {};
}

std::string AppState::Impl::on_command(std::string_view type, std::string_view text) {
    Command command;
    try {
        command = parse_command(type, text);
    } catch (const std::invalid_argument& refusal) {
        return refusal.what();
    }
    jobs::JobSession* job = session.get();
    return std::visit(
        Overloaded{
            [this](SetToken& c) -> std::string {
                return post([this, value = std::move(c.token)] { set_token(value); });
            },
            [this](DeleteToken&) -> std::string { return post([this] { delete_token(); }); },
            [this](Ping&) -> std::string { return post([this] { ping(); }, kPingTag); },
            [this](RefreshUser&) -> std::string {
                return post([this] { check_user(); }, kCheckTag);
            },
            [this](RefreshGames&) -> std::string {
                return post([this] {
                    bool is_ready = false;
                    {
                        std::lock_guard lock(state_mutex);
                        is_ready = ready;
                    }
                    if (is_ready) {
                        fetch_games();
                    } else {
                        check_user();
                    }
                });
            },
            [this](SelectGame& c) -> std::string {
                {
                    std::lock_guard lock(state_mutex);
                    if (update_view.required) return kUpdateFirst;
                    if (!ready) return "no game can be chosen until the token is checked";
                    if (std::none_of(games.begin(), games.end(),
                                     [&c](const api::Game& g) { return g.id == c.game_id; })) {
                        return fmt::format("game {} is not on the list", c.game_id);
                    }
                }
                return post([this, id = c.game_id] { fetch_drawings(id); });
            },
            [this](OpenLink& c) -> std::string {
                if (!config.open_link) return kBrowserMode;
                return open(c.url, "The link could not be opened in your browser.");
            },
            [this](OpenUpdate&) -> std::string {
                if (!config.open_link) return kBrowserMode;
                std::string url;
                {
                    std::lock_guard lock(state_mutex);
                    url = update_view.url;
                }
                if (url.empty()) return "the site has not named a download page yet";
                return open(url, "The download page could not be opened in your browser.");
            },
            [this, job](Start& c) -> std::string {
                if (job == nullptr) return "no job can run: no backend";
                // Asked again under the job's lock (here and for the kept work below): a token
                // deletion or shutdown under way cannot let a job through between the checks.
                if (const std::string refusal = job_refusal(); !refusal.empty()) return refusal;
                return job->start(c.request, [this] { return job_refusal(); });
            },
            [job](Stop&) -> std::string { return job ? job->stop() : "no job is running"; },
            [job](RetrySubmit&) -> std::string {
                return job ? job->retry_submit() : "there is nothing to send again";
            },
            [job](NewJob&) -> std::string { return job ? job->new_job() : std::string(); },
            [this, job](Resume&) -> std::string {
                if (job == nullptr) return "no job can run: no backend";
                if (const std::string refusal = job_refusal(); !refusal.empty()) return refusal;
                return job->resume([this] { return job_refusal(); });
            },
            [job](DiscardSearch&) -> std::string {
                return job ? job->discard_search() : "there is no interrupted search";
            },
            [this, job](RetryUnsent&) -> std::string {
                if (job == nullptr) return "there are no unsent results";
                if (const std::string refusal = job_refusal(); !refusal.empty()) return refusal;
                return job->retry_unsent([this] { return job_refusal(); });
            },
            [job](DiscardUnsent&) -> std::string {
                return job ? job->discard_unsent() : "there are no unsent results";
            },
            [job](KeepUnsent&) -> std::string {
                return job ? job->keep_unsent() : "there are no unsent results";
            },
            [this](Values& c) -> std::string {
                std::uint32_t range = 0;
                {
                    std::lock_guard lock(state_mutex);
                    range = results_range;
                }
                if (range == 0) return "there are no results to draw";
                // A jump ahead, so even the deepest offset answers at once.
                std::vector<std::uint32_t> values;
                compute::generate_values(c.seed, c.offset, range, c.count, values);
                publish(values_message(c.seed, c.offset, range, values));
                return {};
            },
        },
        command);
}

}  // namespace ombrix::app
