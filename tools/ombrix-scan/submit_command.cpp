// `submit`: a merged job re-scored, selected, packed and sent by the app's own code, with the
// processing time and devices of every part; says what the site stored.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "commands.h"
#include "compute/recompute.h"
#include "device_json.h"
#include "interrupt.h"
#include "jobs/payload.h"
#include "jobs/submit.h"
#include "part_file.h"
#include "progress_line.h"
#include "site_access.h"

namespace ombrix::scan_tool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kRejectedShown = 10;  // as many as the app logs

// Prints the reason and gives the exit code in one step, so that run_submit can return it
// directly.
int refuse(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

// The repeats' waits, cut short by Ctrl+C or SIGTERM.
bool wait_unless_interrupted(std::chrono::milliseconds duration) {
    // Sleeps in slices of at most 100 ms, so an interrupt is noticed within about that time. A
    // wait of 250 ms becomes slices of roughly 100, 100 and 50.
    const auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline) {
        if (interrupted()) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(100),
                                                              deadline - Clock::now()));
    }
    // Catches an interrupt that came during the last slice.
    return !interrupted();
}

std::string optional_number(const std::optional<std::uint32_t>& number) {
    return number ? std::to_string(*number) : "-";
}

void print_receipt(const api::CompletedAnswer& receipt) {
    fmt::print("Stored in {}: {} received, {} saved, {} rejected (ingest {})\n", receipt.stored_in,
               receipt.received, receipt.saved, receipt.rejected.size(), receipt.ingest_id);
    // With 13 rejected results, ten are listed and the last line says "... and 3 more".
    const std::size_t shown = std::min(receipt.rejected.size(), kRejectedShown);
    for (std::size_t i = 0; i < shown; ++i) {
        const api::Rejected& entry = receipt.rejected[i];
        fmt::print("  result {} (seed {}, offset {}) not stored: {}\n", entry.index,
                   optional_number(entry.seed), optional_number(entry.offset), entry.reason);
    }
    if (receipt.rejected.size() > shown) fmt::print("  ... and {} more\n", receipt.rejected.size() - shown);
}

}  // namespace

// Checks the file from the outside in: whole job, finished, made from a job file. Only then does
// it re-score, build the payload and, last of all, ask for a client. Errors thrown by the file
// readers and by site_client are not caught here and reach the caller.
int run_submit(const SubmitCommand& command) {
    const Part part = read_part_file(command.file);
    // A count of 1 means the lists cover the whole job; a single shard would submit only some of
    // its seeds.
    if (part.shard.count != 1) {
        return refuse(fmt::format("{} holds shard {} of {}: merge every shard first (ombrix-scan merge)",
                                  command.file, part.shard.index, part.shard.count));
    }
    if (!part.complete) return refuse(fmt::format("{} is unfinished: scan it to the end first", command.file));
    const Job job = job_from_json(part.job, command.file);
    if (!job.request) {
        return refuse(fmt::format("{} was scanned from flags, not from a job file made with "
                                  "ombrix-scan job: the site would not know its game",
                                  command.file));
    }
    std::vector<compute::DeviceInfo> devices;
    for (const auto& device : part.devices) devices.push_back(device_from_object(device, command.file));

    const auto started = Clock::now();
    compute::Recomputed recomputed;
    {
        ProgressLine line;
        // The lists from the file stand in for a fresh search; they may be marked complete because
        // an unfinished part was refused above.
        recomputed = compute::recompute(job.spec, compute::SearchResult{part.lists, true}, 0,
                                        [&line](std::uint64_t done, std::uint64_t total) {
                                            line.show(done, total);
                                            return !interrupted();
                                        });
    }
    if (!recomputed.complete) return kExitInterrupted;
    // Added to the time stored in the file: 60,000 ms of scanning and 1,500 ms here are sent as
    // 61,500.
    const auto rescoring_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());

    jobs::Payload payload;
    try {
        // Selecting and packing happen before any contact with the site, which is what lets the
        // message below say that nothing was sent.
        payload = jobs::build_payload(*job.request, part.processing_ms + rescoring_ms, devices,
                                      jobs::select_results(job.spec.method, recomputed));
    } catch (const std::runtime_error& error) {
        return refuse(fmt::format("Nothing was sent: {}.", error.what()));
    }
    const auto client = site_client(command.token);
    std::fprintf(stderr, "Sending %llu results…\n", static_cast<unsigned long long>(payload.count));
    const jobs::SubmitAnswer answer =
        jobs::submit(*client, payload.body, jobs::SubmitTiming{}, wait_unless_interrupted);
    // Tested before the interrupt, so a submission the site has stored is reported even if Ctrl+C
    // arrived meanwhile.
    if (answer.outcome == api::Outcome::ok) {
        print_receipt(answer.value);
        return 0;
    }
    if (answer.interrupted) return kExitInterrupted;
    return refuse(fmt::format("Not stored: {} ({}; {} attempt{})", failure_text(answer),
                              answer.message, answer.attempts, answer.attempts == 1 ? "" : "s"));
}

}  // namespace ombrix::scan_tool
