#include "api/http_client.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "api/content_coding.h"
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

// A kept connection is idle between exchanges, so anything waiting on it (the site's TLS close
// notice, the end of the stream, an error) means the site has closed it.
bool has_pending_input(int socket) {
    if (socket < 0) return false;
    pollfd entry{.fd = socket, .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, 0) != 0;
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
    bool classify(const Call& call, const httplib::Response& answer, Raw& raw);
    bool wait(std::chrono::milliseconds delay);
    httplib::Headers token_header();
    httplib::Request http_request(const Call& call);
    void drop_closed_connection();

    // The sockets of the operation under way, watched so that cancel can shut them down: the
    // library holds its own lock through the connect and the TLS handshake, so asking it to
    // stop would wait for them.
    void begin_operation();
    void watch_kept_socket();
    void watch_new_socket(int socket);
    void end_operation();
    void watch(int socket);  // under cancel_mutex

    template <class T, class Parser>
    Response<T> finish(const Call& call, Parser parser);

    ClientOptions options;
    std::unique_ptr<httplib::Client> http;  // absent for an origin that is not HTTPS

    std::mutex request_mutex;
    std::chrono::steady_clock::time_point last_exchange;  // under request_mutex

    std::mutex cancel_mutex;
    std::condition_variable cancel_signal;
    bool cancelled = false;
    bool operating = false;            // an operation holds the request lock
    bool operation_cancelled = false;  // ... and cancel came during it
    int watched_socket = -1;           // our duplicate of its socket, so its number stays ours

    // Read once per attempt, so a new token never reaches a request already under way.
    std::mutex token_mutex;
    std::string token;
    AttemptWatch attempt_watch;  // under token_mutex

    void tell(const Call& call, int number, int of,
              std::optional<std::chrono::milliseconds> wait_before_next = std::nullopt);
};

void HttpApiClient::Impl::tell(const Call& call, int number, int of,
                               std::optional<std::chrono::milliseconds> wait_before_next) {
    AttemptWatch watch;
    {
        std::lock_guard lock(token_mutex);
        watch = attempt_watch;
    }
    if (!watch) return;
    Attempt attempt{.request = call.label, .number = number, .of = of, .next_at = std::nullopt};
    if (wait_before_next) attempt.next_at = std::chrono::system_clock::now() + *wait_before_next;
    watch(attempt);
}

HttpApiClient::Impl::Impl(ClientOptions client_options) : options(std::move(client_options)) {
    // The bearer token must never travel in the clear.
    if (!options.base_url.starts_with("https://")) return;
    http = std::make_unique<httplib::Client>(options.base_url);
    http->enable_server_certificate_verification(true);
    if (!options.ca_file.empty()) http->set_ca_cert_path(options.ca_file);
    http->set_connection_timeout(options.connect_timeout);
    http->set_read_timeout(options.io_timeout);
    http->set_write_timeout(options.io_timeout);
    http->set_keep_alive(true);
    http->set_follow_location(false);
    // Bodies are coded here: the library fails a raw deflate answer as if none had come.
    http->set_compress(false);
    http->set_decompress(false);
    http->set_socket_options([this](int socket) { watch_new_socket(socket); });
}

httplib::Request HttpApiClient::Impl::http_request(const Call& call) {
    httplib::Request request;
    request.path = api_path(call.path);
    request.headers = token_header();
    request.headers.emplace("X-Version", options.version);
    request.headers.emplace("Accept-Encoding", std::string(kAcceptedCodings));
    if (call.method == Method::get) {
        request.method = "GET";
    } else {
        request.method = "POST";
        request.headers.emplace("Content-Type", "application/json");
        request.headers.emplace("Content-Encoding", "gzip");
        request.body = gzip(*call.body);
    }
    return request;
}

void HttpApiClient::Impl::drop_closed_connection() {
    const bool quiet_too_long = std::chrono::steady_clock::now() - last_exchange > kQuietLimit;
    if (quiet_too_long || has_pending_input(http->socket())) http->stop();
}

void HttpApiClient::Impl::watch(int socket) {
    if (watched_socket >= 0) ::close(watched_socket);
    watched_socket = socket < 0 ? -1 : ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (operation_cancelled && watched_socket >= 0) ::shutdown(watched_socket, SHUT_RDWR);
}

void HttpApiClient::Impl::begin_operation() {
    std::lock_guard lock(cancel_mutex);
    operating = true;
    operation_cancelled = false;
}

void HttpApiClient::Impl::watch_kept_socket() {
    std::lock_guard lock(cancel_mutex);
    // Only this thread closes the kept connection, so its number is still its own.
    watch(http->socket());
}

void HttpApiClient::Impl::watch_new_socket(int socket) {
    std::lock_guard lock(cancel_mutex);
    watch(socket);
}

void HttpApiClient::Impl::end_operation() {
    std::lock_guard lock(cancel_mutex);
    watch(-1);
    operating = false;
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
    begin_operation();
    for (int i = 0;; ++i) {
        raw = Raw{};
        tell(call, i + 1, allowed + 1);
        if (!attempt(call, raw)) break;
        {
            std::lock_guard cancel_lock(cancel_mutex);
            if (cancelled || i >= allowed) break;
        }
        spdlog::warn("{}; trying again in {} ms ({} of {})", raw.message, delay.count(), i + 1,
                     allowed);
        tell(call, i + 1, allowed + 1, delay);
        if (!wait(delay)) break;
        delay *= 2;
    }
    end_operation();
    return raw;
}

bool HttpApiClient::Impl::attempt(const Call& call, Raw& raw) {
    if (!http) {
        raw.message =
            fmt::format("{} failed: not an HTTPS address ({})", call.label, options.base_url);
        return true;
    }
    drop_closed_connection();
    auto request = http_request(call);
    httplib::Response answer;
    auto error = httplib::Error::Success;
    watch_kept_socket();
    const bool whole = http->send(request, answer, error);
    last_exchange = std::chrono::steady_clock::now();
    if (answer.status < 0) {
        raw.message = fmt::format("{} failed: {} ({})", call.label, httplib::to_string(error),
                                  options.base_url);
        return true;
    }
    raw.status = answer.status;
    // The site answered, and may have acted on the request: only the body went wrong.
    if (!whole) {
        raw.outcome = Outcome::malformed;
        raw.message = fmt::format("{} failed: HTTP {} whose body could not be read ({})",
                                  call.label, raw.status, httplib::to_string(error));
        return false;
    }
    return classify(call, answer, raw);
}

bool HttpApiClient::Impl::classify(const Call& call, const httplib::Response& answer, Raw& raw) {
    const auto coding = answer.get_header_value("Content-Encoding");
    auto body = decode(coding, answer.body);
    if (!body) {
        raw.outcome = Outcome::malformed;
        raw.message = fmt::format("{} failed: HTTP {} whose body in the coding \"{}\" could not "
                                  "be decoded",
                                  call.label, raw.status, coding);
        return false;
    }
    raw.body = std::move(*body);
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

void HttpApiClient::watch_attempts(AttemptWatch watch) {
    std::lock_guard lock(impl_->token_mutex);
    impl_->attempt_watch = std::move(watch);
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
        // Ends the operation under way at once, in whatever phase: connect, handshake, send or
        // wait for the answer. A socket it opens after this is shut down as it is made.
        if (impl_->operating) {
            impl_->operation_cancelled = true;
            if (impl_->watched_socket >= 0) ::shutdown(impl_->watched_socket, SHUT_RDWR);
        }
    }
    impl_->cancel_signal.notify_all();
}

}  // namespace ombrix::api
