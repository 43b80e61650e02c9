#pragma once
// The window phase: the app window runs on the calling (main) thread while a watcher thread
// closes it on SIGINT or SIGTERM or when the server thread ends; when no window can be used,
// the page goes to the browser. Call it on the main thread with both signals blocked.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "ui/window_icon.h"

namespace ombrix::cli {

struct WindowPhase {
    std::function<std::optional<std::uint16_t>()> bound_port;  // the server's port, once known
    const std::atomic<bool>* server_done = nullptr;
    ui::AssetLookup find_asset;
};

enum class AfterWindow { shut_down, wait_for_shutdown };

AfterWindow run_window_phase(const WindowPhase& phase);

// Writes "Received SIGTERM, shutting down..." (or SIGINT) on its own line to standard output.
void announce_shutdown_signal(std::string_view signal);

}  // namespace ombrix::cli
