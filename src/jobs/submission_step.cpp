// Packing the finished job's results and sending them, after a job or alone after a retry.

#include <spdlog/spdlog.h>

#include <algorithm>

#include "api/outcome.h"
#include "jobs/payload.h"
#include "jobs/session_impl.h"
#include "jobs/submit.h"

namespace ombrix::jobs {
namespace {

// With 13 rejected entries the log names ten and then adds "... and 3 more". The submission status
// keeps fewer, the first five reasons, next to the full count.
constexpr std::size_t kRejectedLogged = 10;
constexpr std::size_t kRejectedReasons = 5;
constexpr std::string_view kNotSent = "Your results could not be sent.";

// A dash stands for a missing number, which keeps it distinct from a real 0.
std::string optional_number(const std::optional<std::uint32_t>& number) {
    return number ? std::to_string(*number) : "-";
}

void log_receipt(const api::CompletedAnswer& receipt) {
    spdlog::info(
        "POST /completed: HTTP 200, ingest {}, stored in {}, received {}, saved {}, "
        "rejected {}",
        receipt.ingest_id, receipt.stored_in, receipt.received, receipt.saved,
        receipt.rejected.size());
    const std::size_t shown = std::min(receipt.rejected.size(), kRejectedLogged);
    for (std::size_t i = 0; i < shown; ++i) {
        const api::Rejected& entry = receipt.rejected[i];
        spdlog::info("  result {} (seed {}, offset {}) not stored: {}", entry.index,
                     optional_number(entry.seed), optional_number(entry.offset), entry.reason);
    }
    if (receipt.rejected.size() > shown) {
        spdlog::info("  ... and {} more", receipt.rejected.size() - shown);
    }
}

void record_receipt(SubmissionStatus& submission, const api::CompletedAnswer& receipt) {
    submission.state = SubmissionState::sent;
    submission.retry = false;
    submission.hidden = false;
    submission.error.clear();
    submission.stored_in = receipt.stored_in;
    submission.received = receipt.received;
    submission.saved = receipt.saved;
    submission.rejected = receipt.rejected.size();
    submission.already_stored = static_cast<std::uint64_t>(
        std::count_if(receipt.rejected.begin(), receipt.rejected.end(),
                      [](const api::Rejected& entry) { return entry.already_stored(); }));
    submission.rejected_reasons.clear();
    for (std::size_t i = 0; i < std::min(receipt.rejected.size(), kRejectedReasons); ++i) {
        submission.rejected_reasons.push_back(receipt.rejected[i].reason);
    }
}

// What became of a send the site did not take, in plain words; the site's own sentence and
// code go beside it, not into it.
std::string plain_reason(const SubmitAnswer& answer) {
    using api::Outcome;
    switch (answer.outcome) {
        case Outcome::forbidden:
            return answer.code == "PLAN_REQUIRED"
                       ? "Your plan does not let the site take these results."
                       : "The site does not take results from this account.";
        case Outcome::rejected:
            return "The site could not accept these results as they were sent.";
        case Outcome::not_found:
            return "The site no longer offers this game, so it cannot take its results.";
        case Outcome::update_required:
            return "The site takes results only from a newer version of Ombrix.";
        case Outcome::unauthorized:
            return "The site no longer accepts this token.";
        case Outcome::malformed:
            return "The site's answer could not be read, so whether it stored the results is "
                   "not known.";
        default:
            return api::user_facing(answer.outcome, answer.status, answer.code);
    }
}

// The interrupted flag counts whatever the outcome: a send cut off while waiting out a rate limit
// still carries rate_limited, and without this test it would be treated as a refusal. A rate limit
// that persists after the full wait is not kept here and does count as refused.
bool kept_for_retry(const SubmitAnswer& answer) {
    return answer.interrupted || answer.outcome == api::Outcome::unreachable ||
           answer.outcome == api::Outcome::server_error;
}

// Where sending the same body again can succeed: once the limit passes, once an answer can be
// read (the site then says whether it has them), or with a new token.
bool retry_can_succeed(const SubmitAnswer& answer) {
    return answer.outcome == api::Outcome::rate_limited ||
           answer.outcome == api::Outcome::malformed ||
           answer.outcome == api::Outcome::unauthorized;
}

}  // namespace

void JobSession::Impl::store_for_sending(JobResults finished) {
    const auto selected = select_results(finished.spec.method, finished.recomputed);
    Payload packed;
    std::string unpacked;
    try {
        packed = build_payload(finished.request, finished.processing_ms, config.devices, selected);
    } catch (const std::runtime_error& error) {
        unpacked = error.what();
    }
    // A Stop accepted up to here ends the job with nothing sent; from here on the job is
    // "submitting", where Stop is refused, so the send keeps every repeat it is due.
    bool stop = false;
    bool plus = false;
    const std::size_t first_list =
        finished.recomputed.lists.empty() ? 0 : finished.recomputed.lists.front().size();
    const auto scope = finished.request.scope;
    const auto processing_ms = finished.processing_ms;
    const bool owned_still = change([&] {
        stop = stop_requested || shutting_down;
        if (stop) return;
        plus = premium_plus;
        if (!unpacked.empty()) {
            finished.submission.state = SubmissionState::none;
            finished.submission.error = fmt::format("Nothing was sent: {}.", unpacked);
            results = std::move(finished);
            payload.clear();
            return;
        }
        finished.submission.sent = packed.count;
        finished.submission.hidden = !plus;
        results = std::move(finished);
        payload = std::move(packed.body);
        begin_sending();
    });
    if (!owned_still || stop) {
        stopped();
        return;
    }
    if (!unpacked.empty()) {
        spdlog::warn("Nothing was sent: {}", unpacked);
        // Nothing is left to send: the search is done with.
        forget_finished_search(current_owner(), search_id);
        publish_results();
        set_state(State::done, "");
        return;
    }
    spdlog::info("Results ready after {} ms: {} kept, {} to send ({}, {})", processing_ms,
                 first_list, packed.count, protocol::to_string(scope),
                 plus ? "Premium Plus" : "below Premium Plus");
    // On the disk before the first byte goes out, so no kill loses them or sends them twice
    // unknowingly; their search's restore point goes once they are.
    keep_for_sending(packed.count);
    publish_results();
    publish_status();
    run_submission();
}

void JobSession::Impl::begin_sending() {
    if (results) {
        results->submission.state = SubmissionState::sending;
        results->submission.retry = false;
        results->submission.error.clear();
    }
    status.kept_receipt.reset();
    status.state = State::submitting;
    status.message = "Sending the results…";
    status.device_usage.clear();
}

void JobSession::Impl::run_submission() {
    std::string body;
    if (!change([&] { body = payload; })) return;
    mark_sending();

    const SubmitAnswer answer = submit(
        config.client, body, config.timing, [this](auto duration) { return wait(duration); },
        [this](const api::Attempt& attempt) {
            if (change([&] { status.site_attempt = attempt; })) publish_status();
        });
    change([&] { status.site_attempt.reset(); });

    SubmissionStatus submission;
    bool kept_set = false;  // results kept from before, which have no results view
    {
        std::lock_guard lock(mutex);
        kept_set = !results.has_value();
        if (results) submission = results->submission;
    }
    submission.answer_status = answer.status;
    submission.code = answer.code;
    submission.reason = answer.outcome == api::Outcome::ok ? "" : plain_reason(answer);
    submission.site_said = answer.outcome == api::Outcome::ok ? "" : answer.site_message;
    submission.kept_for_update = false;
    State end = State::done;
    std::string message;
    const bool update = answer.outcome == api::Outcome::update_required;
    if (answer.outcome == api::Outcome::ok) {
        log_receipt(answer.value);
        record_receipt(submission, answer.value);
    } else if (kept_for_retry(answer)) {
        spdlog::error("{} ({} attempt{}); the results are kept for a retry", answer.message,
                      answer.attempts, answer.attempts == 1 ? "" : "s");
        submission.state = SubmissionState::failed;
        submission.retry = true;
        submission.error = kNotSent;
        end = State::unsent;
        message = kNotSent;
    } else {
        spdlog::error("{}", answer.message);
        submission.state = SubmissionState::refused;
        // The results are the user's all the same: shown and exportable whatever the plan.
        submission.hidden = false;
        submission.retry = retry_can_succeed(answer);
        submission.kept_for_update = update;
        submission.error = submission.retry ? std::string(kNotSent) : "";
        if (submission.retry || update) {
            end = State::unsent;
            message = kNotSent;
        }
    }
    // After a discard the answer is only logged: the results it belonged to are gone.
    if (!change([&] {
            if (results) results->submission = submission;
            if (kept_set) status.kept_receipt = submission;
            if (submission.state == SubmissionState::sent) payload.clear();
        })) {
        return;
    }
    // A send cut short with no answer may have reached the site.
    const bool answer_seen = !(answer.interrupted && answer.outcome == api::Outcome::unreachable);
    settle_kept(submission.retry || update, answer_seen);
    // Sent by the version the site asks for, after a restart: nothing this run can send them
    // with, and closing these results must not take them from the disk.
    if (update) {
        change([&] {
            payload.clear();
            set_in_hand.reset();
        });
    }
    // The page learns of the update before it sees the results, so it never offers a new job.
    if (update && hooks.update_required) hooks.update_required(answer);
    publish_results();
    set_state(end, message);
    // The next kept set, if any, is offered once this one is settled.
    if (kept_set) refresh_kept();

    const bool account_refused =
        answer.outcome == api::Outcome::unauthorized || answer.outcome == api::Outcome::forbidden;
    if (account_refused && !answer.interrupted) recheck_account_in_background();
}

// The deadline is fixed once, so an early or spurious wake-up resumes the same wait instead of
// extending it. The mutex is released while sleeping. With a zero duration the loop is passed over
// and only the ending check remains.
bool JobSession::Impl::wait(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    const auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline) {
        if (ending()) return false;
        wake.wait_until(lock, deadline);
    }
    // Checked once more because the job may have begun to end during the last sleep, just as the
    // deadline passed.
    return !ending();
}

}  // namespace ombrix::jobs
