// `job`: the drawings and the account's rules from the site, checked as the app checks a job,
// written as a job file.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "commands.h"
#include "compute/method.h"
#include "job_file.h"
#include "jobs/job_rules.h"
#include "output_file.h"
#include "site_access.h"

namespace ombrix::scan_tool {
namespace {

// Returns the exit code as well as printing, so a caller can refuse in one return statement.
int refuse(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

}  // namespace

int run_job_command(const JobCommand& command) {
    const jobs::StartRequest& request = command.request;
    check_output(command.out);
    const auto client = site_client(command.token);

    const auto user = client->get_user();
    if (user.outcome == api::Outcome::ok && user.value.update_required) {
        return refuse(api::user_facing(api::Outcome::update_required, 0, ""));
    }
    if (user.outcome != api::Outcome::ok) return refuse(failure_text(user));
    if (const auto reason = jobs::account_refusal(user.value, request); !reason.empty()) {
        return refuse(reason);
    }

    const auto games = client->get_games();
    if (games.outcome != api::Outcome::ok) return refuse(failure_text(games));
    const auto& list = games.value.games;
    const auto game = std::find_if(list.begin(), list.end(),
                                   [&](const api::Game& g) { return g.id == request.game_id; });
    if (game == list.end()) return refuse("The game is not on the list any more. Refresh the games.");

    const auto drawings = client->get_drawings(request.game_id);
    if (drawings.outcome != api::Outcome::ok) return refuse(failure_text(drawings));
    Job job;
    try {
        job.spec = jobs::build_spec(request, *game, drawings.value);
    } catch (const std::invalid_argument& error) {
        return refuse(error.what());
    }
    job.request = request;
    job.game_name = game->name;
    write_job_file(command.out, job);
    tell_written(command.out, fmt::format("{}, {} drawings from {} to {}, {}, seeds {}-{}, offsets 0-{} ({} pairs)",
                                          game->name, job.spec.drawings.size(), request.start_date,
                                          request.end_date, compute::method_info(request.method).name,
                                          request.seed_start, request.seed_end, request.max_offset,
                                          compute::pairs_total(job.spec)));
    return 0;
}

}  // namespace ombrix::scan_tool
