// `scan` writing a part: one shard of a job file's (or the flags') job, its candidates kept
// as the search ranked them, for `merge` and `submit`.

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "commands.h"
#include "interrupt.h"
#include "output_file.h"
#include "part_file.h"
#include "progress_line.h"
#include "protocol/device_messages.h"
#include "scan_checkpoint.h"
#include "search_devices.h"
#include "shard_count_file.h"

namespace ombrix::scan_tool {
namespace {

// Keeps an unset variable (no value) apart from one set to nothing (an empty string). Serves
// resolve_shard as its lookup.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

Shard shard_of(const ScanCommand& command, const nlohmann::json& job) {
    if (!command.shard) return {};
    if (command.shards_file) return shard_with_count_file(*command.shard, environment, *command.shards_file, job);
    return resolve_shard(*command.shard, environment);
}

}  // namespace

int run_part_scan(const ScanCommand& command) {
    Job job = command.job_file ? read_job_file(*command.job_file) : Job{command.spec, {}, {}};
    try {
        compute::validate(job.spec);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitBadInput;
    }
    // Before any work: a search whose outcome cannot be kept is a search lost.
    const std::string out = command.out.value_or("-");
    check_output(out);
    if (!command.checkpoint.empty()) check_file_output(command.checkpoint);

    Part part;
    part.job = job_json(job);
    part.shard = shard_of(command, part.job);
    part.seeds = shard_seeds(job.spec.seed_start, job.spec.seed_end, part.shard);
    compute::JobSpec spec = job.spec;
    spec.seed_start = part.seeds.first;
    spec.seed_end = part.seeds.last;

    // The flag form keeps to the processor, as it always has; a job file searches like the app.
    const SearchDevices devices(command.job_file && command.threads == 0, command.threads);
    for (const auto& device : devices.devices()) {
        part.devices.push_back(protocol::device_object(device, false));
    }
    spdlog::info("Shard {} of {}: seeds {}-{}, {} seed/offset pairs", part.shard.index,
                 part.shard.count, spec.seed_start, spec.seed_end, compute::pairs_total(spec));

    ScanCommand shard_command = command;
    shard_command.spec = spec;
    std::optional<ScanCheckpoint> restore;
    try {
        restore.emplace(shard_command);
    } catch (const CheckpointRefused& refused) {
        std::fprintf(stderr, "ombrix-scan: %s\n", refused.what());
        return 1;
    }
    if (const std::uint64_t done = restore->ledger().pairs_done(); done > 0) {
        spdlog::info("Taken up from the restore point {}: {} of {} pairs were already searched",
                     command.checkpoint, done, compute::pairs_total(spec));
    }
    compute::SearchResult found;
    {
        ProgressLine line;
        found = devices.backend().search(spec, restore->ledger(), [&](const compute::Progress& progress) {
            line.show(progress.pairs_done, progress.pairs_total);
            restore->offer();
            return !interrupted();
        });
    }
    restore->save_now();
    // With a restore point, the runs before this one count too.
    part.processing_ms = static_cast<std::uint64_t>(restore->processing_seconds() * 1000.0);
    part.complete = found.complete;
    part.lists = std::move(found.lists);
    write_part_file(out, part);
    return part.complete ? 0 : kExitInterrupted;
}

}  // namespace ombrix::scan_tool
