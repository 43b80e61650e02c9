#include "api/http_client.h"

#include <fmt/format.h>
#include <httplib.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "config/build_config.h"

namespace ombrix::api {

std::string base_url() { return build::kApiOrigin; }

namespace {

enum class Method { get, post };

struct Call {
    Method method;
    std::string path;  // after the API prefix
    std::string label;
    const std::string* body = nullptr;
};

Call get_call(std::string path) {
    std::string label = "GET " + path;
    return {Method::get, std::move(path), std::move(label)};
}

// For any answer but 200.
Outcome outcome_of(int status) {
    if (status >= 500) return Outcome::server_error;
    switch (status) {
        case 401:
            return Outcome::unauthorized;
        case 403:
            return Outcome::forbidden;
        case 404:
            return Outcome::not_found;
        case 429:
            return Outcome::rate_limited;
        default:
            return status >= 400 ? Outcome::rejected : Outcome::malformed;
    }
}

// Sites close a connection after some quiet (the simulator after 2 s); a connection kept
// longer than this is dropped before the next exchange instead of failing it.
constexpr std::chrono::seconds kQuietLimit{1};

std::string api_path(std::string_view path) {
    return std::string(config::kApiPrefix) + std::string(path);
}

}  // namespace

struct HttpApiClient::Impl {
    struct Raw {
        Outcome outcome = Outcome::unreachable;
        int status = 0;
        std::string code;
        std::string message;
        std::string site_message;
        std::string minimum_version;
        std::string update_url;
        std::string update_message;
        std::string body;
    };

    explicit Impl(ClientOptions client_options);

    Raw request(const Call& call);
    bool attempt(const Call& call, Raw& raw);  // true when a repeat may help
    bool wait(std::chrono::milliseconds delay);
    httplib::Headers token_header();

    template <class T, class Parser>
    Response<T> finish(const Call& call, Parser parser);

    ClientOptions options;
    std::unique_ptr<httplib::Client> http;  // absent for an origin that is not HTTPS

    std::mutex request_mutex;
    std::chrono::steady_clock::time_point last_exchange;  // under request_mutex

    std::mutex cancel_mutex;
    std::condition_variable cancel_signal;
    bool cancelled = false;

    // Read once per attempt, so a new token never reaches a request already under way.
    std::mutex token_mutex;
    std::string token;
};

HttpApiClient::Impl::Impl(ClientOptions client_options) : options(std::move(client_options)) {
    // The bearer token must never travel in the clear.
    if (!options.base_url.starts_with("https://")) return;
    http = std::make_unique<httplib::Client>(options.base_url);
    http->enable_server_certificate_verification(true);
    if (!options.ca_file.empty()) http->set_ca_cert_path(options.ca_file);
    // Debian's cpp-httplib inflates answers but does not announce that it can.
    http->set_default_headers(
        {{"X-Version", options.version}, {"Accept-Encoding", "gzip, deflate"}});
    http->set_connection_timeout(options.connect_timeout);
    http->set_read_timeout(options.io_timeout);
    http->set_write_timeout(options.io_timeout);
    http->set_keep_alive(true);
    http->set_follow_location(false);
    http->set_compress(true);
    http->set_decompress(true);
}

httplib::Headers HttpApiClient::Impl::token_header() {
    std::lock_guard lock(token_mutex);
    if (token.empty()) return {};
    return {{"Authorization", "Bearer " + token}};
}

HttpApiClient::Impl::Raw HttpApiClient::Impl::request(const Call& call) {
    std::lock_guard lock(request_mutex);
    const int allowed = call.method == Method::get ? options.retries : 0;
    auto delay = options.retry_delay;
    Raw raw;
    for (int i = 0;; ++i) {
        raw = Raw{};
        if (!attempt(call, raw)) break;
        {
            std::lock_guard cancel_lock(cancel_mutex);
            if (cancelled || i >= allowed) break;
        }
        spdlog::warn("{}; trying again in {} ms ({} of {})", raw.message, delay.count(), i + 1,
                     allowed);
        if (!wait(delay)) break;
        delay *= 2;
    }
    return raw;
}

bool HttpApiClient::Impl::attempt(const Call& call, Raw& raw) {
    const auto path = api_path(call.path);
    httplib::Result result{nullptr, httplib::Error::Unknown};
    if (http && std::chrono::steady_clock::now() - last_exchange > kQuietLimit) http->stop();
    if (http && call.method == Method::get) {
        result = http->Get(path, token_header());
    } else if (http) {
        result = http->Post(path, token_header(), *call.body, "application/json");
    }
    last_exchange = std::chrono::steady_clock::now();
    if (!result) {
        const auto reason = http ? httplib::to_string(result.error()) : "not an HTTPS address";
        raw.message = fmt::format("{} failed: {} ({})", call.label, reason, options.base_url);
        return true;
    }
    raw.status = result->status;
    raw.body = std::move(result->body);
    if (raw.status == 200) {
        raw.outcome = Outcome::ok;  // the document is read once the lock is released
        return false;
    }
    raw.outcome = outcome_of(raw.status);
    const auto error = parse_error(raw.body);
    if (!error) {
        raw.message = fmt::format("{} failed: HTTP {}", call.label, raw.status);
    } else {
        raw.code = error->code;
        raw.site_message = error->message;
        raw.message = fmt::format("{} failed: HTTP {} {}: {}", call.label, raw.status, error->code,
                                  error->message);
        if (raw.status < 500 && error->code == "UPDATE_REQUIRED") {
            raw.outcome = Outcome::update_required;
            raw.minimum_version = error->minimum_version;
            raw.update_url = error->update_url;
            raw.update_message = error->update_message;
        }
    }
    // Only the site's own trouble may pass; a refusal, 429 included, is final.
    return raw.status >= 500;
}

bool HttpApiClient::Impl::wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(cancel_mutex);
    const auto deadline = std::chrono::steady_clock::now() + delay;
    return !cancel_signal.wait_until(lock, deadline, [this] { return cancelled; });
}

template <class T, class Parser>
Response<T> HttpApiClient::Impl::finish(const Call& call, Parser parser) {
    auto raw = request(call);
    Response<T> response;
    response.outcome = raw.outcome;
    response.status = raw.status;
    response.code = std::move(raw.code);
    response.message = std::move(raw.message);
    response.site_message = std::move(raw.site_message);
    response.minimum_version = std::move(raw.minimum_version);
    response.update_url = std::move(raw.update_url);
    response.update_message = std::move(raw.update_message);
    if (response.outcome != Outcome::ok) return response;
    try {
        response.value = parser(raw.body);
    } catch (const ProtocolError& error) {
        response.outcome = Outcome::malformed;
        response.message = fmt::format("{}: {}", call.label, error.what());
    }
    return response;
}

HttpApiClient::HttpApiClient(ClientOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpApiClient::~HttpApiClient() = default;

void HttpApiClient::set_token(std::string token) {
    std::lock_guard lock(impl_->token_mutex);
    impl_->token = std::move(token);
}

Response<User> HttpApiClient::get_user() {
    return impl_->finish<User>(get_call("/user"), parse_user);
}

Response<GameList> HttpApiClient::get_games() {
    return impl_->finish<GameList>(get_call("/games"), parse_games);
}

Response<std::vector<Drawing>> HttpApiClient::get_drawings(std::int64_t game_id) {
    return impl_->finish<std::vector<Drawing>>(get_call(fmt::format("/games/{}/drawings", game_id)),
                                               parse_drawings);
}

Response<CompletedAnswer> HttpApiClient::post_completed(const std::string& body) {
    return impl_->finish<CompletedAnswer>(
        Call{Method::post, "/completed", "POST /completed", &body}, parse_completed);
}

void HttpApiClient::cancel() {
    {
        std::lock_guard lock(impl_->cancel_mutex);
        impl_->cancelled = true;
    }
    impl_->cancel_signal.notify_all();
    // Shuts the open connection down, so an exchange under way fails at once.
    if (impl_->http) impl_->http->stop();
}

}  // namespace ombrix::api
