/*
 * Keeps SIGINT and SIGTERM pending by blocking them and later takes one with a timed wait, so no
 * handler code interrupts a thread.
 */
#include "app/shutdown.h"

#include <pthread.h>

#include <csignal>
#include <ctime>

namespace ombrix::app {
namespace {

sigset_t shutdown_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

int install_shutdown_handler() {
    const sigset_t set = shutdown_signals();
    const int result = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A write to a closed connection now fails with EPIPE and does not end the process.
    if (result == 0) std::signal(SIGPIPE, SIG_IGN);
    return result;
}

std::optional<std::string_view> wait_for_shutdown(std::chrono::milliseconds timeout) {
    const sigset_t set = shutdown_signals();
    // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
    switch (sigtimedwait(&set, nullptr, &wait)) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        // sigtimedwait answers -1 both on time-out and when another signal interrupts it.
        default:
            return std::nullopt;
    }
}

}  // namespace ombrix::app
