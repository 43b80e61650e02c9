// The program's entry: starts every part in a fixed order, waits for the user to end it, and
// stops everything again in the reverse order.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "api/http_client.h"
#include "app/app_state.h"
#include "config/config_dir.h"
#include "protocol/device_messages.h"
#include "app/shutdown.h"
#include "auth/token.h"
#include "config/constants.h"
#include "entry/backend_choice.h"
#include "entry/backend_finish.h"
#include "entry/listener_inputs.h"
#include "entry/options.h"
#include "entry/window_phase.h"
#include "log/log.h"
#include "server/assets.h"
#include "server/server.h"
#include "ui/browser.h"
#include "ui/environment.h"

namespace ombrix {
namespace {

constexpr auto kShutdownPoll = std::chrono::milliseconds(200);

// Written by the server thread and read by the main thread and the window phase. server_ok is
// stored before server_done, so whoever sees the server done also sees its final result.
struct SharedFlags {
    std::atomic<bool> server_ok{false};
    std::atomic<bool> server_done{false};
};

// Flushes at once, because stdout is usually fully buffered when it goes to a pipe or file and the
// text would otherwise appear late.
void write_out(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

// Creates the directory too, as the log file needs it to exist. Both failures are thrown and
// become the error message in start_logging.
std::filesystem::path log_file_path() {
    const auto directory = config::config_dir();
    if (!directory) throw std::runtime_error("the user's configuration directory could not be found");
    config::create_private_directory(*directory);
    return *directory / config::kLogFileName;
}

// Returns the web log, or nothing after writing the error the user needs.
std::shared_ptr<log::WebLog> start_logging(const cli::Options& options) {
    log::Config config{.verbose = options.verbose, .file = {}};
    try {
        // Without the option the path stays empty. The lookup sits inside the try block so that a
        // missing directory is reported like a file that cannot be opened.
        if (options.write_log) config.file = log_file_path();
        auto web_log = log::init(config);
        if (options.write_log) write_out(stdout, fmt::format("Logging to {}\n", config.file.string()));
        return web_log;
    } catch (const std::exception& error) {
        write_out(stderr, fmt::format("error: could not open the log file: {}\n", error.what()));
        return nullptr;
    }
}

// `state` is read by the server's callbacks: null until the application state exists, then
// fixed before the server thread starts.
server::Config server_config(const cli::Options& options, cli::ListenerInputs listener,
                             std::string devices, std::shared_ptr<log::WebLog> web_log,
                             app::AppState* const& state) {
    return {
        .host = options.host,
        .port = options.port,
        .allowed_hosts = options.allowed_hosts,
        .version = std::string(version::kVersion),
        .mode = options.host_only ? "host" : "webview",
        .access_key = std::move(listener.access_key),
        .tls = std::move(listener.tls),
        .devices = std::move(devices),
        .greeting = [&state] { return state ? state->greeting() : std::vector<std::string>{}; },
        .backlog = [web_log = std::move(web_log)] { return web_log->backlog_message(); },
        .on_command = [&state](std::string_view type, std::string_view text) {
            return state ? state->on_command(type, text) : std::string("the app is still starting");
        },
    };
}

std::optional<std::string_view> find_asset(std::string_view path) {
    const auto* asset = web::find(path);
    // An unknown path gives nothing rather than an empty view, so it stays distinct from an asset
    // without content.
    if (asset == nullptr) return std::nullopt;
    return asset->bytes;
}

// Nothing when the configuration directory is unknown: a token typed on the page is then kept
// for the run only.
std::optional<std::filesystem::path> token_file_path() {
    const auto directory = config::config_dir();
    if (directory) return *directory / config::kAuthFileName;
    spdlog::warn(
        "The user's configuration directory could not be found: a token typed on the page will "
        "not be saved");
    return std::nullopt;
}

auth::Resolution resolve_token(const cli::Options& options,
                               const std::optional<std::filesystem::path>& token_file) {
    const char* environment = std::getenv("OMBRIX_TOKEN");
    // getenv returns null for an unset variable, which must not be turned into a string; an empty
    // text stands in for it.
    auto resolution = auth::resolve(options.token, environment ? environment : "", token_file);
    for (const auto& warning : resolution.warnings) spdlog::warn("{}", warning);
    return resolution;
}

app::AppState::Config app_config(const cli::Options& options, const cli::BackendChoice& devices,
                                 std::optional<std::filesystem::path> token_file) {
    app::AppState::Config config;
    if (token_file) {
        config.kept_folder = token_file->parent_path() / config::kKeptDirName;
        config.rates_file = token_file->parent_path() / config::kRatesFileName;
    }
    config.token_file = std::move(token_file);
    config.backend = devices.backend();
    config.devices = devices.usable_devices;
    if (!options.host_only) config.open_link = ui::open_in_browser;
    config.monitor = devices.monitor.get();
    config.job_settings.checkpoint_interval =
        cli::finish_restore_interval(config.job_settings.checkpoint_interval);
    return config;
}

// Each round blocks for at most one poll interval, so a server that ends by itself is noticed
// within about 200 ms, without a signal.
void wait_until_shutdown(const SharedFlags& flags) {
    while (true) {
        if (auto signal = app::wait_for_shutdown(kShutdownPoll)) {
            cli::announce_shutdown_signal(*signal);
            return;
        }
        if (flags.server_done) return;
    }
}

int run(std::span<const char* const> args) {
    auto parsed = cli::parse_options(args);
    if (auto* exit_request = std::get_if<cli::ExitRequest>(&parsed)) {
        write_out(exit_request->code == 0 ? stdout : stderr, exit_request->message);
        return exit_request->code;
    }
    const auto& options = std::get<cli::Options>(parsed);
    cli::ListenerInputs listener;
    try {
        listener = cli::read_listener_inputs(options, std::getenv("OMBRIX_ACCESS_KEY"));
    } catch (const std::exception& error) {
        write_out(stderr, fmt::format("error: {}\n", error.what()));
        return 1;
    }

    auto web_log = start_logging(options);
    if (!web_log) return 1;
    spdlog::info("Ombrix {}", version::kVersion);
    spdlog::debug("Ombrix API: {}{}", build::kApiOrigin, config::kApiPrefix);

    if (const int error = app::install_shutdown_handler(); error != 0) {
        spdlog::error("could not install the shutdown handler ({})", error);
        return 1;
    }
    if (!options.host_only) ui::prepare_window_environment();

    const cli::BackendChoice devices = cli::choose_backend(std::getenv("OMBRIX_FORCE_CPU"));

    auto token_file = token_file_path();
    const auth::Resolution resolution = resolve_token(options, token_file);
    api::HttpApiClient client(api::ClientOptions{});

    SharedFlags flags;
    app::AppState* state_view = nullptr;
    server::Server server(server_config(
        options, std::move(listener),
        protocol::devices_message(devices.backend_name, devices.all_devices, devices.gpu_problem),
        web_log, state_view));
    app::AppState state(client, resolution.token,
                        app_config(options, devices, std::move(token_file)),
                        [&server](const std::string& text) { server.publish(text); });

    web_log->attach([&server](const std::string& text) { server.publish(text); },
                    [&server] { return server.client_count() != 0; });
    state_view = &state;
    std::thread server_thread([&server, &flags] {
        flags.server_ok = server.run();
        flags.server_done = true;
    });
    state.start();

    const auto after_window =
        options.host_only
            ? cli::AfterWindow::wait_for_shutdown
            : cli::run_window_phase({.bound_port = [&server] { return server.bound_port(); },
                                     .server_done = &flags.server_done,
                                     .find_asset = find_asset});
    if (after_window == cli::AfterWindow::wait_for_shutdown) wait_until_shutdown(flags);

    state.shutdown();
    server.request_stop();
    server_thread.join();
    web_log->attach({}, {});
    return flags.server_ok ? 0 : 1;
}

}  // namespace
}  // namespace ombrix

int main(int argc, char** argv) {
    return ombrix::run(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
