/*
 * Limits how often progress is printed and works out rate and time left from the average since
 * construction. Whether standard error is a terminal is asked once and decides both the interval
 * and the form of the output.
 */
#include "progress_line.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

namespace ombrix::scan_tool {
namespace {

// Rounds to the nearest second: 3725.4 gives 1:02:05.
std::string clock_text(double seconds) {
    const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
    return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

}  // namespace

ProgressLine::ProgressLine()
    : terminal_(isatty(STDERR_FILENO) == 1),
      started_(std::chrono::steady_clock::now()),
      last_(started_) {}

ProgressLine::~ProgressLine() {
    if (drawn_) std::fputs("\r\033[K", stderr);
}

void ProgressLine::show(std::uint64_t done, std::uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    // A log file (a batch task's) gets a whole line now and then rather than a redrawn one.
    const auto every = terminal_ ? std::chrono::milliseconds(250) : std::chrono::milliseconds(60'000);
    // On a terminal the first call draws at once; a log waits a full interval. The final call
    // passes this test, but the next line drops it for a log.
    if ((drawn_ || !terminal_) && now - last_ < every && done < total) return;
    if (!terminal_ && done >= total) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    const double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
    const double percent =
        total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
    // `done` must not exceed `total`, or the unsigned difference wraps around.
    const std::string left =
        rate > 0.0 ? clock_text(static_cast<double>(total - done) / rate) : std::string("-:--:--");
    fmt::print(stderr, "{}{:5.1f} %  {} pairs/s  {} left{}", terminal_ ? "\r\033[K" : "", percent,
               static_cast<std::uint64_t>(rate), left, terminal_ ? "" : "\n");
    std::fflush(stderr);
    drawn_ = terminal_;
}

}  // namespace ombrix::scan_tool
