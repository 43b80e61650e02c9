// The job itself, on the job thread: account, game, drawings, search, re-scoring, packing.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>

#include "compute/recompute.h"
#include "jobs/job_rules.h"
#include "jobs/payload.h"
#include "jobs/search_restore.h"
#include "jobs/session_impl.h"
#include "protocol/rules.h"

namespace ombrix::jobs {
namespace {

double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

void JobSession::Impl::run_job() {
    StartRequest request;
    if (!change([&] { request = status.request; })) return;
    spdlog::info("Job: {} ({}), game {}, drawings {} to {}, seeds {}-{}, offsets 0-{}{}",
                 compute::method_info(request.method).name, protocol::to_string(request.scope),
                 request.game_id, request.start_date, request.end_date, request.seed_start,
                 request.seed_end, request.max_offset,
                 request.winning_only ? ", winning seeds only" : "");
    if (!check_account(request)) return;
    // Kept results stay offered while the job runs; results held in memory get another try.
    refresh_kept();
    const auto spec = resumed_spec();
    if (!spec) return;
    search_and_report(request, *spec);
}

bool JobSession::Impl::check_account(const StartRequest& request) {
    set_state(State::checking, kCheckingAccount);
    const auto answer = ask_site(hooks.check_user);
    if (!answer) {
        stopped();
        return false;
    }
    const auto& user = *answer;
    // However the site says it, a required update sends the job back to idle.
    if (user.outcome == api::Outcome::update_required ||
        (user.outcome == api::Outcome::ok && user.value.update_required)) {
        update_required();
        return false;
    }
    if (user.outcome != api::Outcome::ok) {
        fail(api::user_facing(user.outcome, user.status, user.code));
        return false;
    }
    if (!change([&] {
            premium_plus = user.value.tier == "premium_plus";
            owner = owner_of(user.value).key;
        })) {
        return false;
    }
    const auto reason = account_refusal(user.value, request);
    if (!reason.empty()) {
        fail(reason);
        return false;
    }
    return true;
}

std::optional<compute::JobSpec> JobSession::Impl::prepare_spec(const StartRequest& request) {
    const auto game = hooks.find_game(request.game_id);
    if (!game) {
        fail("The game is not on the list any more. Refresh the games.");
        return std::nullopt;
    }
    // Set before the next set_state, whose publication then shows the name; search_and_report
    // reads it back for the results.
    if (!change([&] { status.game_name = game->name; })) return std::nullopt;
    set_state(State::checking, "Fetching the drawings…");
    // The id is captured by value because a cancelled exchange goes on after this function has
    // returned, when a reference to the request could dangle.
    const auto answer = ask_site<api::Response<std::vector<api::Drawing>>>(
        [this, id = request.game_id] { return hooks.fetch_drawings(id); });
    if (!answer) {
        stopped();
        return std::nullopt;
    }
    const auto& drawings = *answer;
    if (drawings.outcome == api::Outcome::update_required) {
        update_required();
        return std::nullopt;
    }
    if (drawings.outcome != api::Outcome::ok) {
        fail(api::user_facing(drawings.outcome, drawings.status, drawings.code));
        return std::nullopt;
    }
    // An std::invalid_argument from build_spec becomes the failure text on the page; another
    // std::exception would reach run_queued, which fails the job with "Unexpected error".
    try {
        return build_spec(request, *game, drawings.value);
    } catch (const std::invalid_argument& error) {
        fail(error.what());
        return std::nullopt;
    }
}

void JobSession::Impl::search_and_report(const StartRequest& request,
                                         const compute::JobSpec& spec) {
    const std::uint64_t pairs_total = compute::pairs_total(spec);
    std::vector<std::string> device_names;
    for (const auto& device : config.devices) device_names.push_back(device.name);
    SearchRestore restore = open_restore(request, spec);
    const std::uint64_t pairs_kept = restore.ledger().pairs_done();
    change([&] {
        search_id = restore.search_id();
        status.set_size = static_cast<std::uint32_t>(spec.drawings.size());
        status.pairs_total = pairs_total;
        status.pairs_done = pairs_kept;
        status.devices = device_names;
        status.best_so_far.clear();
    });
    if (cancelled()) {
        stop_resumably(restore.kept());
        return;
    }
    spdlog::info("Searching {} drawings (odds 1 in {}): {} seed/offset pairs", spec.drawings.size(),
                 spec.range, pairs_total);
    // A resumed search counts the processing time of the runs before this one.
    const auto now = Clock::now();
    const auto start = now - std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(restore.earlier_seconds()));
    set_state(State::running, "Searching…");
    Run run{start, now, UsageMeter(config.devices, now)};
    const auto run_seconds = [now] { return seconds_between(now, Clock::now()); };

    compute::SearchResult found;
    try {
        found =
            config.backend->search(spec, restore.ledger(), [&](const compute::Progress& progress) {
                note_kept_problem(restore.offer(run_seconds()));
                return on_search_progress(run, progress, restore.ledger());
            });
    } catch (const std::exception& error) {
        note_kept_problem(restore.save_now(run_seconds()));
        fail(fmt::format("The search failed: {}", error.what()));
        return;
    }
    const double searched_seconds = run_seconds();
    note_kept_problem(restore.save_now(searched_seconds));
    record_rate(
        request.method, searched_seconds, restore.ledger().pairs_done() - pairs_kept,
        {.drawings = static_cast<std::uint32_t>(spec.drawings.size()), .devices = device_names});
    if (!found.complete) {
        show_best_so_far(spec, restore.ledger());
        stop_resumably(restore.kept());
        return;
    }
    const auto searched = Clock::now();
    change([&] {
        status.pairs_done = pairs_total;
        const double seconds = seconds_between(start, searched);
        status.pairs_per_second = seconds > 0 ? static_cast<double>(pairs_total) / seconds : 0.0;
        status.elapsed_ms = elapsed_ms(run, searched);
    });
    spdlog::info("Search finished in {:.1f} s: {} seeds kept on the first list",
                 static_cast<double>(elapsed_ms(run, searched)) / 1000.0,
                 found.lists.empty() ? 0 : found.lists.front().size());

    set_state(State::recomputing, "Checking the best seeds…");
    auto recomputed = compute::recompute(spec, found, config.recompute_threads,
                                         [&](std::uint64_t done, std::uint64_t total) {
                                             return on_recompute_progress(run, done, total);
                                         });
    if (!recomputed.complete) {
        stop_resumably(restore.kept());
        return;
    }
    const std::uint64_t processing_ms = elapsed_ms(run, Clock::now());
    std::string game_name;
    if (!change([&] {
            status.elapsed_ms = processing_ms;
            game_name = status.game_name;
        })) {
        return;
    }
    store_for_sending(JobResults{request, std::move(game_name), spec, processing_ms,
                                 std::move(device_names), std::move(recomputed),
                                 SubmissionStatus{}});
}

}  // namespace ombrix::jobs
