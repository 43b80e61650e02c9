/*
 * Turns a parsed request into its answer, or into the refusal of a WebSocket upgrade. Both answer
 * and refuse_upgrade check the Host header first and the access key second; after that, answer
 * picks a JSON document or an embedded file by path, while refuse_upgrade checks the Origin.
 * Nothing is sent from here: the response goes back to the caller as a message_generator. The
 * helpers pass around views into the request, so it must outlive them.
 */
#include "server/routes.h"

#include <spdlog/spdlog.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/span_body.hpp>
#include <vector>

#include "server/address_checks.h"
#include "server/assets.h"
#include "server/messages.h"

namespace ombrix::server {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kJsonType = "application/json; charset=utf-8";
constexpr std::string_view kTextType = "text/plain; charset=utf-8";
constexpr std::string_view kWrongAddress =
    "403 Forbidden\nOmbrix does not answer under this address. Open the address it printed "
    "when it started.\n";
constexpr std::string_view kWrongOrigin =
    "403 Forbidden\nThis connection does not come from the Ombrix page.\n";
constexpr std::string_view kWithoutKey =
    "403 Forbidden\nOpen the address Ombrix printed when it started.\n";
constexpr std::string_view kNotFound = "404 Not Found\n";
constexpr std::string_view kHostsDisagree =
    "400 Bad Request\nA request must name exactly one host.\n";

// Without a Host header this is empty text, which host_allowed refuses.
std::string_view host_header(const Request& request) {
    const auto host = request[http::field::host];
    return {host.data(), host.size()};
}

// Builds the answers that have a body. `Text` must be assignable to the body type's value: a
// string is moved in, a span only points at bytes that have to live until the answer is written.
template <class Body, class Text>
http::message_generator respond(const Request& request, http::status status,
                                std::string_view content_type, std::string_view cache_control,
                                Text&& body) {
    http::response<Body> response{status, request.version()};
    response.set(http::field::content_type, content_type);
    if (!cache_control.empty()) response.set(http::field::cache_control, cache_control);
    refuse_framing(response);
    response.body() = std::forward<Text>(body);
    response.keep_alive(request.keep_alive());
    // Sets the length from the body, so it has to come after the body is in place.
    response.prepare_payload();
    return response;
}

http::message_generator text_answer(const Request& request, http::status status,
                                    std::string_view text) {
    return respond<http::string_body>(request, status, kTextType, {}, std::string(text));
}

http::message_generator json_answer(const Request& request, std::string text) {
    return respond<http::string_body>(request, http::status::ok, kJsonType, "no-store",
                                      std::move(text));
}

http::message_generator asset_answer(const Request& request, std::string_view path) {
    // The path is looked up undecoded and the query is already cut off, so a path that is not in
    // the table simply ends in a 404.
    const web::Asset* asset = web::find(path);
    if (asset == nullptr) return text_answer(request, http::status::not_found, kNotFound);
    // The type follows the file found, so "/" is served as the HTML page it is. The table
    // has static storage, so the body can point into it without a copy.
    return respond<http::span_body<const char>>(
        request, http::status::ok, web::mime_type_for(asset->path), "no-cache",
        http::span_body<const char>::value_type(asset->bytes.data(), asset->bytes.size()));
}

// The refusal of a request that does not name this server's address, or nothing.
std::optional<http::message_generator> refuse_address(const Request& request,
                                                      const Config& config) {
    // A second Host would let one check pass on a name the browser did not use.
    if (request.count(http::field::host) > 1) {
        return text_answer(request, http::status::bad_request, kHostsDisagree);
    }
    // An allowed host may differ from the configured one, for example any IP address when
    // listening on all of them.
    if (!host_allowed(config.host, host_header(request), config.allowed_hosts)) {
        return text_answer(request, http::status::forbidden, kWrongAddress);
    }
    return std::nullopt;
}

AccessGate::Verdict check_key(const Request& request, const AccessGate& gate) {
    std::vector<std::string_view> cookies;
    // A request may carry several Cookie fields, and looking up the field by name would give only
    // the first. All of them are handed to the gate.
    const auto [first, last] = request.equal_range(http::field::cookie);
    for (auto field = first; field != last; ++field) {
        cookies.emplace_back(field->value().data(), field->value().size());
    }
    const auto target = request.target();
    return gate.check({target.data(), target.size()}, cookies);
}

// Trades the key in the address for the cookie, so that it leaves the address bar and the
// history.
http::message_generator admit_browser(const Request& request, const AccessGate& gate) {
    // A temporary redirect: the browser asks again at the target without its key, this time
    // sending the cookie set here.
    http::response<http::empty_body> response{http::status::found, request.version()};
    const auto target = request.target();
    response.set(http::field::location, without_key({target.data(), target.size()}));
    response.set(http::field::set_cookie, gate.cookie());
    // The answer carries the cookie that admits a browser, so no cache may keep it.
    response.set(http::field::cache_control, "no-store");
    refuse_framing(response);
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
}

}  // namespace

// The target up to its query: "/api/state?x=1" gives "/api/state", and without a "?" find returns
// npos, so the whole target remains. An upgrade to "/ws?key=..." therefore still counts as "/ws".
// The view points into the request.
std::string_view request_path(const Request& request) {
    const std::string_view target(request.target().data(), request.target().size());
    return target.substr(0, target.find('?'));
}

// The order of the checks matters. The host comes first, so a request under a foreign name learns
// nothing about the key; the key comes before method and path, so a request without it gets the
// same 403 whether or not the path exists.
http::message_generator answer(const Hub& hub, const Request& request) {
    const auto& config = hub.config();
    if (auto refusal = refuse_address(request, config)) return std::move(*refusal);
    const auto verdict = check_key(request, hub.gate());
    if (verdict == AccessGate::Verdict::refused) {
        return text_answer(request, http::status::forbidden, kWithoutKey);
    }
    // Methods other than GET, HEAD included, are told that nothing is there.
    if (request.method() != http::verb::get) {
        return text_answer(request, http::status::not_found, kNotFound);
    }
    const auto path = request_path(request);
    // Scripts read the documents with the key in the address; only a browser keeps a cookie.
    if (verdict == AccessGate::Verdict::admitted_by_address && !path.starts_with("/api/")) {
        // The redirect comes before the file lookup, so even a path without a file is redirected
        // first and gets its 404 on the second request.
        return admit_browser(request, hub.gate());
    }
    if (path == "/api/health") return json_answer(request, hub.status());
    if (path == "/api/devices") return json_answer(request, config.devices);
    if (path == "/api/state") {
        // The greeting is optional and calling an unset one would fail. It is asked anew for each
        // request, unlike the devices text, which is taken from the configuration as it stands.
        const auto greeting = config.greeting ? config.greeting() : std::vector<std::string>{};
        return json_answer(request, state_document(hub.hello(), config.devices, greeting));
    }
    // Unknown paths under "/api/" end up here too, and get a 404 unless the table has such a file.
    return asset_answer(request, path);
}

// Returns the answer to send instead of the handshake, or nothing when the upgrade may go on. A
// key in the address is enough here, without a redirect to trade it for the cookie.
std::optional<http::message_generator> refuse_upgrade(const Request& request, const Hub& hub) {
    if (auto refusal = refuse_address(request, hub.config())) return refusal;
    if (check_key(request, hub.gate()) == AccessGate::Verdict::refused) {
        return text_answer(request, http::status::forbidden, kWithoutKey);
    }
    const auto host = host_header(request);
    const auto origin_field = request[http::field::origin];
    const std::string_view origin(origin_field.data(), origin_field.size());
    // Browsers let a page of any site open a WebSocket and name that site in Origin, so the Host
    // and key checks alone do not tell whose page is asking. A request without an Origin is
    // refused as well, since empty text cannot equal scheme plus host.
    if (!origin_allowed(host, origin, hub.secure())) {
        // The origin is the client's own text, so it is shortened and stripped of control
        // characters before it reaches the log.
        spdlog::warn("Refused a connection to the interface from another origin: \"{}\"",
                     printable_origin(origin));
        return text_answer(request, http::status::forbidden, kWrongOrigin);
    }
    return std::nullopt;
}

}  // namespace ombrix::server
