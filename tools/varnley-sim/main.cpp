// varnley-sim: a local stand-in for the Varnley site over HTTPS, for tests and demos.

#include <httplib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include "certificates.h"
#include "control_routes.h"
#include "site_routes.h"
#include "site_state.h"

namespace {

using namespace ombrix::sim;
using nlohmann::ordered_json;

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::filesystem::path dir;
    std::vector<std::string> cert_names;
    bool quiet = false;
};

// The control API has no login, so the simulator never listens beyond this machine.
bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

std::string origin(const std::string& host, int port) {
    const bool bracket = host.find(':') != std::string::npos;
    return "https://" + (bracket ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Ends the simulator with its parent, also when the parent went before this line ran.
void follow_parent() {
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) std::perror("varnley-sim: prctl");
    if (getppid() == 1) std::exit(0);
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void print_ready(const Options& options, int port, const std::filesystem::path& ca_file,
                 const Accounts& accounts) {
    ordered_json tokens = ordered_json::object();
    for (const auto& [label, token] : accounts.demo_tokens()) tokens[label] = token;
    const ordered_json ready{{"port", port},
                             {"ca_file", ca_file.string()},
                             {"origin", origin(options.host, port)},
                             {"tokens", tokens}};
    std::cout << "READY " << ready.dump() << std::endl;
}

void print_demo_help(const Options& options, int port, const std::filesystem::path& ca_file,
                     const Accounts& accounts) {
    static const std::map<std::string, std::string> kNotes = {
        {"inactive", "token status \"inactive\": deleted on the site"},
        {"revoked", "answered HTTP 401"},
        {"closed", "tier \"inactive\": the membership has ended"},
        {"invalid", "token status \"invalid\""},
    };
    std::cout << "\nVarnley simulator on " << origin(options.host, port) << "\n"
              << "CA certificate: " << ca_file.string() << "\n\nDemo tokens:\n";
    for (const auto& [label, token] : accounts.demo_tokens()) {
        const auto note = kNotes.find(label);
        std::printf("  %-13s %s%s\n", label.c_str(), token.c_str(),
                    note == kNotes.end() ? "" : ("  (" + note->second + ")").c_str());
    }
    std::cout << "\nControl API: POST /_sim/faults, /_sim/account, /_sim/reset; "
                 "GET /_sim/requests, /_sim/submissions\nStop with Ctrl+C.\n"
              << std::flush;
}

int run(const Options& options) {
    std::filesystem::create_directories(options.dir);
    const auto dir = std::filesystem::absolute(options.dir);
    const auto authority = load_or_make_authority(dir);
    const auto certificate = make_server_certificate(
        authority, options.cert_names.empty()
                       ? std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1"}
                       : options.cert_names);
    const auto ca_file = dir / "ca.pem";

    httplib::SSLServer server(certificate.certificate.get(), certificate.key.get());
    if (!server.is_valid()) {
        std::cerr << "varnley-sim: the TLS context could not be set up\n";
        return 1;
    }
    // Short, so that idle client connections do not hold up the shutdown for long.
    server.set_keep_alive_timeout(2);
    server.set_payload_max_length(16u << 20);
    if (!options.quiet) {
        server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
        });
    }

    int port = options.port;
    const bool bound = port == 0 ? (port = server.bind_to_any_port(options.host)) > 0
                                 : server.bind_to_port(options.host, port);
    if (!bound) {
        std::cerr << "varnley-sim: cannot listen on " << options.host << " port " << options.port
                  << "\n";
        return 1;
    }
    // The accounts name the download page on the site's own origin, known once bound.
    SiteState state(dir, origin(options.host, port));
    install_site_routes(server, state);
    install_control_routes(server, state);
    // Stops the server and joins its thread on every way out of this function.
    struct Listener {
        httplib::Server& server;
        Pause& pause;
        std::thread thread;
        ~Listener() {
            pause.stop();
            server.stop();
            thread.join();
        }
    } listener{server, state.pause, std::thread([&server] { server.listen_after_bind(); })};

    // A stop that comes before the server runs would be lost and the join would hang, so READY
    // (after which tests may stop it at once) waits for the server to run.
    for (int waited_ms = 0; !server.is_running(); ++waited_ms) {
        if (waited_ms == 5000) {
            std::cerr << "varnley-sim: the server did not start\n";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    print_ready(options, port, ca_file, state.accounts);
    if (!options.quiet && isatty(STDOUT_FILENO) == 1) {
        print_demo_help(options, port, ca_file, state.accounts);
    }

    const sigset_t signals = stop_signals();
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    follow_parent();
    // Blocked before any thread starts, so that only the main thread takes them.
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A dropped connection must not kill the simulator when it writes to it.
    std::signal(SIGPIPE, SIG_IGN);

    Options options;
    CLI::App app("A local stand-in for the Varnley site, for tests and demos.", "varnley-sim");
    app.add_option("--host", options.host, "Loopback address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "Port to listen on (0: a free port)")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--dir", options.dir,
                   "Directory for the CA (ca.pem, ca-key.pem) and the stored submissions")
        ->required();
    app.add_option("--cert-name", options.cert_names,
                   "Name in the server certificate (DNS:name, IP:address or a bare name); "
                   "default DNS:localhost and IP:127.0.0.1");
    app.add_flag("--quiet", options.quiet, "No request log and no demo help");
    CLI11_PARSE(app, argc, argv);
    if (!is_loopback(options.host)) {
        std::cerr << "varnley-sim: --host must be a loopback address, because the control API "
                     "has no login\n";
        return 2;
    }
    try {
        return run(options);
    } catch (const std::exception& error) {
        std::cerr << "varnley-sim: " << error.what() << "\n";
        return 1;
    }
}
