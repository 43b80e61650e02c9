#pragma once
// The records of one job, from the page's request to its sent results. Plain values, copied
// freely; nothing here locks or allocates threads.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "compute/job_spec.h"
#include "compute/method.h"
#include "compute/recompute.h"
#include "compute/result.h"
#include "protocol/scope.h"

namespace ombrix::jobs {

enum class State : int {
    idle = 0,
    checking = 1,
    running = 2,
    recomputing = 3,
    submitting = 4,
    done = 5,
    unsent = 6,
    stopped = 7,
    failed = 8,
};

// The name the page shows; any value above 7 reads as "failed".
constexpr std::string_view to_string(State state) {
    switch (state) {
        case State::idle:
            return "idle";
        case State::checking:
            return "checking";
        case State::running:
            return "running";
        case State::recomputing:
            return "recomputing";
        case State::submitting:
            return "submitting";
        case State::done:
            return "done";
        case State::unsent:
            return "unsent";
        case State::stopped:
            return "stopped";
        default:
            return "failed";
    }
}

// While active, a new job cannot start and the current one cannot be reset.
constexpr bool is_active(State state) {
    return state == State::checking || state == State::running || state == State::recomputing ||
           state == State::submitting;
}

struct StartRequest {
    protocol::Scope scope = protocol::Scope::public_;
    std::int64_t game_id = 0;
    compute::Method method = compute::Method::lowest_delta_total;
    std::string start_date;  // YYYY-MM-DD, as the site writes it
    std::string end_date;
    std::uint32_t seed_start = 0;  // inclusive
    std::uint32_t seed_end = 0;    // inclusive
    std::uint32_t max_offset = 0;
    bool winning_only = false;

    bool operator==(const StartRequest&) const = default;
};

struct DeviceUsage {
    int index = 0;
    std::string name;                // empty when the device is unknown to the session
    std::optional<int> utilization;  // percent; empty until it can be told
    bool measured_by_app = false;    // worked out from kernel time, not read from the driver
    double pairs_per_second = 0.0;   // over the last two seconds or so
    std::optional<int> temperature;  // degrees Celsius, when the driver tells

    bool operator==(const DeviceUsage&) const = default;
};

// The rate a method's last search of a few seconds or more measured on this computer.
struct MeasuredRate {
    double pairs_per_second = 0.0;
    std::uint32_t drawings = 0;        // the rate depends on how many the windows hold
    std::vector<std::string> devices;  // that searched

    bool operator==(const MeasuredRate&) const = default;
};

using MeasuredRates = std::map<compute::Method, MeasuredRate>;

// A search an earlier run of the program left unfinished, offered to be taken up again.
struct InterruptedSearch {
    StartRequest request;
    std::string game_name;
    std::uint64_t pairs_done = 0;
    std::uint64_t pairs_total = 0;
    std::uint64_t processing_ms = 0;  // of every run so far
    std::int64_t stopped_at = 0;      // seconds since 1970
    // Its best candidates so far, scored in full, as a Stop shows them.
    std::vector<compute::Result> best;
};

// Results an earlier run or job could not send, offered to be sent again: the oldest set.
struct KeptUnsent {
    StartRequest request;
    std::string game_name;
    std::uint64_t count = 0;
    std::int64_t saved_at = 0;  // seconds since 1970
    // A send of them began and its answer never came: the site may hold them already.
    bool answer_unseen = false;
    std::uint64_t more = 0;  // further sets kept after this one

    bool operator==(const KeptUnsent&) const = default;
};

enum class SubmissionState : int {
    none = 0,  // nothing sent: the results could not be packed
    sending = 1,
    sent = 2,
    failed = 3,   // the site could not be reached or failed; a retry is offered
    refused = 4,  // the site answered with a refusal
};

// The name the page shows; any value above 3 reads as "refused".
constexpr std::string_view to_string(SubmissionState state) {
    switch (state) {
        case SubmissionState::none:
            return "none";
        case SubmissionState::sending:
            return "sending";
        case SubmissionState::sent:
            return "sent";
        case SubmissionState::failed:
            return "failed";
        default:
            return "refused";
    }
}

struct SubmissionStatus {
    SubmissionState state = SubmissionState::none;
    std::uint64_t sent = 0;  // results in the payload
    bool retry = false;      // the page offers "Retry"
    bool hidden = false;     // the table stays hidden until sent (below Premium Plus)
    std::string error;
    std::string stored_in;
    std::uint64_t received = 0;
    std::uint64_t saved = 0;
    std::uint64_t rejected = 0;
    std::vector<std::string> rejected_reasons;  // of the first 5 rejected entries
    // Rejected because the site holds them already: stored by an earlier send whose answer
    // never arrived, so they are on the site all the same.
    std::uint64_t already_stored = 0;
    std::string reason;     // why the last send failed or was refused, as the user reads it
    std::string site_said;  // the site's own sentence for it, when it gave one
    int answer_status = 0;  // HTTP status of the last answer
    std::string code;       // error code of the last answer
    // Kept on this computer to be sent by a later version: the site demanded an update.
    bool kept_for_update = false;
};

struct JobStatus {
    State state = State::idle;
    StartRequest request;
    std::string game_name;
    std::uint32_t set_size = 0;
    std::uint64_t pairs_done = 0;
    std::uint64_t pairs_total = 0;
    double pairs_per_second = 0.0;
    std::uint64_t elapsed_ms = 0;  // since the search started, then the processing time
    std::uint64_t recompute_done = 0;
    std::uint64_t recompute_total = 0;
    std::vector<std::string> devices;
    std::vector<DeviceUsage> device_usage;  // only while running
    std::string message;
    bool resumable = false;  // stopped, with its restore point kept
    std::optional<InterruptedSearch> interrupted;
    std::optional<KeptUnsent> unsent_kept;
    // Why a restore point or unsent results could not be kept or used, one problem a line;
    // empty when all is well.
    std::string kept_notice;
    // Why this run keeps and offers no kept work at all (another Ombrix holds the folder);
    // empty when it does.
    std::string kept_unavailable;
    // The send's try once it is past the first, and while waiting, when the next one starts.
    std::optional<api::Attempt> site_attempt;
    std::uint64_t candidates = 0;  // on the first ranked list so far, while searching
    // A stopped search's best candidates so far, scored in full; empty otherwise.
    std::vector<compute::Result> best_so_far;
    // What became of a send of kept results, which have no results view of their own: from
    // the end of their send until the next job.
    std::optional<SubmissionStatus> kept_receipt;
    // Each method's last measured rate, for the estimate before a job; holds for the whole run.
    MeasuredRates rates;
};

struct JobResults {
    StartRequest request;
    std::string game_name;
    compute::JobSpec spec;
    std::uint64_t processing_ms = 0;  // from the start of the search to the end of re-scoring
    std::vector<std::string> devices;
    compute::Recomputed recomputed;
    SubmissionStatus submission;
};

struct SubmitTiming {
    int retries = 3;  // repeats after the site could not be reached or failed
    std::chrono::milliseconds first_delay{2000};        // doubled for each further repeat
    std::chrono::milliseconds rate_limit_delay{60000};  // waited once when the site limits us
};

}  // namespace ombrix::jobs
