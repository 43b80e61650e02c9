/*
 * Builds the logger from a console, an optional file and a page sink, each with its own level, and
 * makes it the default. The page sink is returned so that the caller can attach a server later.
 */
#include "log/log.h"

#include <stdexcept>
#include <vector>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "log/plain_text.h"
#include "log/web_sink.h"

namespace ombrix::log {

std::shared_ptr<WebLog> init(const Config& config) {
    const auto chatty = config.verbose ? spdlog::level::debug : spdlog::level::info;

    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    console->set_level(config.verbose ? spdlog::level::debug : spdlog::level::warn);
    console->set_formatter(escaping_formatter("[%H:%M:%S] [%^%l%$] %*"));

    std::vector<spdlog::sink_ptr> sinks{console};
    if (!config.file.empty()) {
        try {
            auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(
                config.file.string(), /*truncate=*/false);
            file->set_level(spdlog::level::debug);
            file->set_formatter(escaping_formatter("[%Y-%m-%d %H:%M:%S.%e] [%l] %*"));
            sinks.push_back(std::move(file));
        } catch (const spdlog::spdlog_ex& error) {
            // spdlog_ex is not a runtime_error, so it is converted to the type callers are
            // promised.
            throw std::runtime_error(error.what());
        }
    }

    auto web = std::make_shared<WebSink>();
    web->set_level(chatty);
    sinks.push_back(web);

    auto logger = std::make_shared<spdlog::logger>("ombrix", sinks.begin(), sinks.end());
    // The logger lets debug through and leaves the filtering to the sinks; otherwise the file
    // would miss debug entries in a quiet run.
    logger->set_level(spdlog::level::debug);
    logger->flush_on(spdlog::level::debug);
    spdlog::set_default_logger(std::move(logger));
    return web;
}

}  // namespace ombrix::log
