/*
 * Starts the simulator as a child process, reads its port, origin, CA file and account tokens from
 * the READY line, and drives it over HTTPS through its control paths. Both constructors end in
 * launch(), which must succeed before the other calls have an origin and a CA to work with.
 * Scripts, resets and queries pass through control(), which turns a failed call into an exception.
 */
#include "support/site_simulator.h"

#include <httplib.h>
#include <stdlib.h>

#include <stdexcept>

namespace ombrix::testing {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(20);

std::filesystem::path make_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnley-sim-XXXXXX").string();
    // mkdtemp replaces the X's inside `pattern` itself, so the string returned below is the name
    // of the new directory.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace

SiteSimulator::SiteSimulator(const std::vector<std::string>& extra_args) : dir_(make_directory()) {
    std::vector<std::string> args = {"--port", "0", "--dir", dir_.string()};
    // The caller's arguments come last, after the port and the directory.
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    launch(args);
}

SiteSimulator::SiteSimulator(int port, std::filesystem::path kept_dir)
    : dir_(std::move(kept_dir)), keep_dir_(true) {
    std::filesystem::create_directories(dir_);
    launch({"--port", std::to_string(port), "--dir", dir_.string()});
}

void SiteSimulator::launch(const std::vector<std::string>& args) {
    ChildOptions options;
    options.args = {OMBRIX_SITE_SIMULATOR, "--host", "127.0.0.1", "--quiet"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    child_ = std::make_unique<ChildProcess>(options);

    // The READY line is the first thing on standard output and ends with its JSON object.
    const bool ready = child_->wait_for_text("READY ", kStartTimeout) &&
                       child_->wait_for_text("}\n", kStartTimeout);
    // Both waits can succeed only once the whole line is there; the positions are checked as well,
    // so a child that ended early is reported with its standard error.
    const auto start = child_->out().find("READY ");
    const auto end = child_->out().find('\n', start);
    if (!ready || start == std::string::npos || end == std::string::npos) {
        throw std::runtime_error("the site simulator did not start: " + child_->err());
    }
    // The 6 is the length of "READY ": with `start` 0 and `end` 50 the JSON is the 44 characters
    // from position 6.
    const auto info = nlohmann::json::parse(child_->out().substr(start + 6, end - start - 6));
    port_ = info.at("port").get<int>();
    origin_ = info.at("origin").get<std::string>();
    ca_file_ = info.at("ca_file").get<std::string>();
    tokens_ = info.at("tokens").get<std::map<std::string, std::string>>();
}

SiteSimulator::~SiteSimulator() {
    // The child goes first, so that it is no longer using the directory when that is removed.
    child_.reset();
    if (keep_dir_) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

nlohmann::json SiteSimulator::control(const std::string& method, const std::string& path,
                                      const nlohmann::json& body) {
    httplib::Client client(origin_);
    client.set_ca_cert_path(ca_file_);
    client.enable_server_certificate_verification(true);
    // Any method but "GET" is sent as a POST, and a null body becomes an empty JSON object.
    auto result = method == "GET"
                      ? client.Get(path)
                      : client.Post(path, body.is_null() ? "{}" : body.dump(), "application/json");
    if (!result || result->status != 200) {
        throw std::runtime_error(method + " " + path + " failed: " +
                                 (result ? std::to_string(result->status) + " " + result->body
                                         : httplib::to_string(result.error())));
    }
    // An empty answer gives a null JSON value, as parsing an empty string would throw.
    return result->body.empty() ? nlohmann::json() : nlohmann::json::parse(result->body);
}

void SiteSimulator::script(std::string_view route, const nlohmann::json& answers,
                           std::string_view then) {
    control("POST", "/_sim/faults", {{"route", route}, {"answers", answers}, {"then", then}});
}

void SiteSimulator::reset() { control("POST", "/_sim/reset"); }

nlohmann::json SiteSimulator::requests() { return control("GET", "/_sim/requests"); }

nlohmann::json SiteSimulator::submissions() { return control("GET", "/_sim/submissions"); }

void SiteSimulator::set_account(const nlohmann::json& account) {
    control("POST", "/_sim/account", account);
}

}  // namespace ombrix::testing
