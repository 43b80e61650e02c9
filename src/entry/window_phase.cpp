/*
 * Runs the app window on the calling thread once the server has a port, and tells the caller
 * whether to shut down or keep waiting. A second thread watches for signals and for the server's
 * end meanwhile, and closes the window to bring the event loop back. If the window cannot open,
 * the default browser takes its place and the program keeps running.
 */
#include "entry/window_phase.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <stop_token>
#include <string>
#include <thread>

#include "app/shutdown.h"
#include "ui/browser.h"
#include "ui/window.h"

namespace ombrix::cli {
namespace {

using namespace std::chrono_literals;

// With the pause below this allows about 5 seconds: 50 checks, 100 ms apart.
constexpr int kPortChecks = 50;
constexpr auto kPortCheckPause = 100ms;
constexpr auto kSignalPoll = 200ms;

void print_now(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Gives up early when the server has ended, since no port can be expected then.
std::optional<std::uint16_t> wait_for_port(const WindowPhase& phase) {
    for (int check = 0; check < kPortChecks && !*phase.server_done; ++check) {
        if (auto port = phase.bound_port()) return port;
        std::this_thread::sleep_for(kPortCheckPause);
    }
    return std::nullopt;
}

// Takes SIGINT and SIGTERM while the window is open, since the main thread is inside the
// window's event loop and cannot.
void watch_window(std::stop_token stop, const std::atomic<bool>& server_done,
                  std::atomic<bool>& signalled) {
    while (!stop.stop_requested()) {
        if (auto signal = app::wait_for_shutdown(kSignalPoll)) {
            announce_shutdown_signal(*signal);
            // Set before the window is closed, so that the signal is on record by the time the
            // event loop returns.
            signalled = true;
            ui::close_window();
            return;
        }
        // `signalled` stays false here; the closed window alone then leads to the shutdown.
        if (server_done) {
            ui::close_window();
            return;
        }
    }
}

void open_in_browser_instead(const std::string& address) {
    if (ui::open_in_browser(address)) {
        spdlog::info("Opened {} in the default browser instead", address);
    } else {
        spdlog::warn("Open {} in a browser to use Ombrix", address);
    }
    print_now(fmt::format("Ombrix is running at {}\n", address));
}

}  // namespace

void announce_shutdown_signal(std::string_view signal) {
    print_now(fmt::format("\nReceived {}, shutting down...\n", signal));
}

AfterWindow run_window_phase(const WindowPhase& phase) {
    const auto port = wait_for_port(phase);
    // If the server has ended, the caller's wait sees that and returns at its first check; if it
    // is merely slow, the program runs on without a window.
    if (!port) return AfterWindow::wait_for_shutdown;
    const std::string address = fmt::format("http://127.0.0.1:{}/", *port);

    std::atomic<bool> signalled{false};
    // std::thread types copy their arguments and an atomic cannot be copied, hence the reference
    // wrappers. jthread passes its own stop token as the first argument.
    std::jthread watcher(watch_window, std::cref(*phase.server_done), std::ref(signalled));
    const ui::WindowOptions options{
        .url = address, .title = "Ombrix", .width = 1100, .height = 800};
    const auto result = ui::run_window(options, phase.find_asset);
    watcher.request_stop();
    // Waits up to one signal poll. After it `signalled` can no longer change, so the decision
    // below is final.
    watcher.join();

    // Tested first, so a signal that arrives while the window fails to open still ends the program
    // instead of starting a browser.
    if (signalled) return AfterWindow::shut_down;
    if (!result.opened) {
        spdlog::warn("{}", result.reason);
        open_in_browser_instead(address);
        return AfterWindow::wait_for_shutdown;
    }
    spdlog::info("The app window was closed; shutting down");
    return AfterWindow::shut_down;
}

}  // namespace ombrix::cli
