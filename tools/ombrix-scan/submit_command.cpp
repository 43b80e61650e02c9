// `submit`: a merged job re-scored, selected, packed and sent by the app's own code, with the
// processing time and devices of every part; says what the site stored, and keeps a record of
// it beside the file so that the same results are not sent twice by accident.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "candidate_keys.h"
#include "commands.h"
#include "compute/recompute.h"
#include "device_json.h"
#include "interrupt.h"
#include "jobs/payload.h"
#include "json_reading.h"
#include "jobs/submit.h"
#include "output_file.h"
#include "part_file.h"
#include "progress_line.h"
#include "sent_record.h"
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

void print_receipt(const api::CompletedAnswer& answer) {
    fmt::print("{}\n", receipt_line(receipt_of(answer)));
    const std::size_t shown = std::min(answer.rejected.size(), kRejectedShown);
    for (std::size_t i = 0; i < shown; ++i) {
        const api::Rejected& entry = answer.rejected[i];
        fmt::print("  result {} (seed {}, offset {}) not stored: {}\n", entry.index,
                   optional_number(entry.seed), optional_number(entry.offset), entry.reason);
    }
    if (answer.rejected.size() > shown) fmt::print("  ... and {} more\n", answer.rejected.size() - shown);
}

std::string already_stored_line(const Receipt& receipt) {
    return fmt::format("The site already had these results: they were stored by an earlier send ({} received, "
                       "{} already stored; ingest {})",
                       receipt.received, receipt.already_stored, receipt.ingest_id);
}

// The site's own sentence and code where it gave them: they say what the account lacks.
std::string refusal_line(const jobs::SubmitAnswer& answer) {
    const auto attempts = fmt::format("{} attempt{}", answer.attempts, answer.attempts == 1 ? "" : "s");
    if (answer.code.empty()) return fmt::format("Not stored: {} ({}; {})", failure_text(answer), answer.message, attempts);
    std::string sentence = answer.site_message;
    if (sentence.empty()) {
        sentence = answer.code == "PLAN_REQUIRED" ? "The account's plan does not cover these results."
                                                  : failure_text(answer);
    }
    return fmt::format("Not stored: {} ({}, HTTP {}; {})", sentence, answer.code, answer.status, attempts);
}

// Unless sent again on purpose: the results of a job the record beside the file says the site has.
std::optional<int> refuse_if_sent(const SubmitCommand& command, const Part& part) {
    if (command.again) return std::nullopt;
    std::optional<SentRecord> record;
    try {
        record = read_sent_record(command.file);
    } catch (const FileError& error) {
        return refuse(fmt::format("{}: remove it, or send anyway with --again", error.what()));
    }
    if (!record) return std::nullopt;
    if (record->job != part.job) {
        std::fprintf(stderr, "%s records the send of another job; this send replaces it\n",
                     sent_record_path(command.file).c_str());
        return std::nullopt;
    }
    const Receipt& receipt = record->receipt;
    std::fprintf(stderr, "%s was sent already, on %s: %s\nNothing was sent. To send it again: ombrix-scan submit %s --again\n",
                 command.file.c_str(), record->sent_at.c_str(),
                 (receipt.only_already_stored() ? already_stored_line(receipt) : receipt_line(receipt)).c_str(),
                 command.file.c_str());
    return kExitAlreadyStored;
}

void record_send(const SubmitCommand& command, const Part& part, const Receipt& receipt) {
    try {
        write_sent_record(command.file, {part.job, utc_now(), receipt});
    } catch (const FileError& error) {
        std::fprintf(stderr, "The send could not be recorded (%s): a second submit would send it again.\n",
                     error.what());
    }
}

}  // namespace

int run_submit(const SubmitCommand& command) {
    const Part part = read_part_file(command.file);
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
    // Before anything is sent: a send that cannot be recorded could be made twice.
    check_output(sent_record_path(command.file));
    if (const auto refused = refuse_if_sent(command, part)) return *refused;
    if (const auto wrong = first_wrong_key(job.spec, part.lists)) {
        return refuse(fmt::format("{} has, in list {}, seed {} at offset {} with the key {}, where the search "
                                  "finds {}: these are not the results of a search of its job. Nothing was sent.",
                                  command.file, wrong->list, wrong->candidate.seed, wrong->candidate.offset,
                                  wrong->candidate.key, wrong->scored));
    }
    std::vector<compute::DeviceInfo> devices;
    for (const auto& device : part.devices) devices.push_back(device_from_object(device, command.file));

    const auto started = Clock::now();
    compute::Recomputed recomputed;
    {
        ProgressLine line;
        recomputed = compute::recompute(job.spec, compute::SearchResult{part.lists, true}, 0,
                                        [&line](std::uint64_t done, std::uint64_t total) {
                                            line.show(done, total);
                                            return !interrupted();
                                        });
    }
    if (!recomputed.complete) return kExitInterrupted;
    const auto rescoring_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());

    jobs::Payload payload;
    try {
        payload = jobs::build_payload(*job.request, part.processing_ms + rescoring_ms, devices,
                                      jobs::select_results(job.spec.method, recomputed));
    } catch (const std::runtime_error& error) {
        return refuse(fmt::format("Nothing was sent: {}.", error.what()));
    }
    const auto client = site_client(command.token);
    std::fprintf(stderr, "Sending %llu results…\n", static_cast<unsigned long long>(payload.count));
    const jobs::SubmitAnswer answer =
        jobs::submit(*client, payload.body, jobs::SubmitTiming{}, wait_unless_interrupted);
    if (answer.interrupted) return kExitInterrupted;
    if (answer.outcome != api::Outcome::ok) return refuse(refusal_line(answer));

    const Receipt receipt = receipt_of(answer.value);
    if (receipt.only_already_stored()) {
        fmt::print("{}\n", already_stored_line(receipt));
        record_send(command, part, receipt);
        return kExitAlreadyStored;
    }
    print_receipt(answer.value);
    if (receipt.saved == 0) return refuse("The site stored none of the results.");
    record_send(command, part, receipt);
    return 0;
}

}  // namespace ombrix::scan_tool
