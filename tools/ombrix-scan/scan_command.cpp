#include <cstdio>
#include <optional>
#include <stdexcept>

#include "commands.h"
#include "compute/backend.h"
#include "compute/recompute.h"
#include "entry/backend_finish.h"
#include "interrupt.h"
#include "output_file.h"
#include "progress_line.h"
#include "results_json.h"
#include "scan_checkpoint.h"

namespace ombrix::scan_tool {
namespace {

int print_interrupted() {
    std::fputs("{\"complete\":false,\"lists\":[]}\n", stdout);
    return kExitInterrupted;
}

}  // namespace

int run_scan(const ScanCommand& command) {
    if (command.writes_part()) return run_part_scan(command);
    const compute::JobSpec& spec = command.spec;
    try {
        compute::validate(spec);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitBadInput;
    }
    if (!command.checkpoint.empty()) check_file_output(command.checkpoint);
    std::optional<ScanCheckpoint> restore;
    try {
        restore.emplace(command);
    } catch (const CheckpointRefused& refused) {
        std::fprintf(stderr, "ombrix-scan: %s\n", refused.what());
        return 1;
    }
    auto backend = cli::finish_backend(compute::make_cpu_backend(command.threads));
    backend->detect_and_test();

    compute::SearchResult found;
    {
        ProgressLine line;
        found = backend->search(spec, restore->ledger(), [&](const compute::Progress& progress) {
            line.show(progress.pairs_done, progress.pairs_total);
            restore->offer();
            return !interrupted();
        });
    }
    restore->save_now();
    if (!found.complete) return print_interrupted();

    const compute::Recomputed results = compute::recompute(
        spec, found, command.threads, [](std::uint64_t, std::uint64_t) { return !interrupted(); });
    if (!results.complete) return print_interrupted();
    std::printf("%s\n", results_json(results).c_str());
    return 0;
}

}  // namespace ombrix::scan_tool
