/*
 * Posts one body until an answer settles the matter, and returns the last answer with its attempt
 * count. Unreachable and server-error answers share one allowance of repeats with doubling pauses;
 * a rate limit gets a single fixed pause.
 */
#include "jobs/submit.h"

#include <spdlog/spdlog.h>

namespace ombrix::jobs {

SubmitAnswer submit(api::ApiClient& client, const std::string& body, const SubmitTiming& timing,
                    const WaitFunction& wait) {
    auto delay = timing.first_delay;
    int repeats = 0;
    bool waited_for_limit = false;
    SubmitAnswer answer;
    for (std::uint32_t attempts = 1;; ++attempts) {
        // Only the response part is overwritten, leaving the attempt count and the interrupted
        // flag to this loop.
        static_cast<api::Response<api::CompletedAnswer>&>(answer) = client.post_completed(body);
        answer.attempts = attempts;
        std::chrono::milliseconds pause{};
        std::string announcement;
        const auto outcome = answer.outcome;
        if (outcome == api::Outcome::unreachable || outcome == api::Outcome::server_error) {
            // With 3 retries and a first delay of 1000 ms the pauses are 1000, 2000 and 4000 ms,
            // and the fourth such answer is returned.
            if (repeats >= timing.retries) return answer;
            ++repeats;
            announcement = fmt::format("{}; sending again in {} ms ({} of {})", answer.message,
                                       delay.count(), repeats, timing.retries);
            pause = delay;
            delay *= 2;
        } else if (outcome == api::Outcome::rate_limited && !waited_for_limit) {
            announcement = fmt::format(
                "{}; sending again in {} s", answer.message,
                std::chrono::duration_cast<std::chrono::seconds>(timing.rate_limit_delay).count());
            // This wait uses up no repeat and leaves the delay alone; a second rate limit is
            // returned as it is.
            waited_for_limit = true;
            pause = timing.rate_limit_delay;
        } else {
            return answer;
        }
        // A send cut off by Stop or shutdown announces no repeat it will never make.
        const bool going_on = wait(std::chrono::milliseconds::zero());
        if (going_on) spdlog::warn(announcement);
        if (!going_on || !wait(pause)) {
            answer.interrupted = true;
            return answer;
        }
    }
}

}  // namespace ombrix::jobs
