/*
 * Makes a thread-safe logger spdlog's default; a second call would throw, because the name is
 * already registered.
 */
#include "tool_log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace ombrix::scan_tool {

void log_to_standard_error() {
    auto logger = spdlog::stderr_logger_mt("ombrix");
    logger->set_pattern("%l: %v");
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(std::move(logger));
}

}  // namespace ombrix::scan_tool
