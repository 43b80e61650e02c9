#pragma once
// SIGINT and SIGTERM are blocked in every thread and taken only synchronously, here.

#include <chrono>
#include <optional>
#include <string_view>

namespace ombrix::app {

// Call before any thread starts so every thread inherits the mask. Also ignores SIGPIPE.
// Returns 0 or the error number of pthread_sigmask.
int install_shutdown_handler();

// "SIGINT" or "SIGTERM" when one arrived within `timeout`; nothing on time-out or interruption.
std::optional<std::string_view> wait_for_shutdown(std::chrono::milliseconds timeout);

}  // namespace ombrix::app
