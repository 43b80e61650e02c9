/*
 * Turns a request into a complete response or a refusal. Ordinary requests and WebSocket upgrades
 * both pass the address check first; an upgrade must then show a matching origin, while an
 * ordinary request is matched against the JSON routes and, last, the embedded files. An empty
 * optional from a refusal function means that the request may go ahead.
 */
#include "server/routes.h"

#include <spdlog/spdlog.h>

#include <boost/beast/http/span_body.hpp>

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
constexpr std::string_view kNotFound = "404 Not Found\n";
constexpr std::string_view kHostsDisagree =
    "400 Bad Request\nA request must name exactly one host.\n";

std::string_view host_header(const Request& request) {
    // A missing Host gives an empty view, which host_allowed refuses, so such a request ends in a
    // 403.
    const auto host = request[http::field::host];
    return {host.data(), host.size()};
}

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
    // Sets Content-Length from the body, so it has to follow the body's assignment.
    response.prepare_payload();
    return response;
}

http::message_generator text_answer(const Request& request, http::status status,
                                    std::string_view text) {
    return respond<http::string_body>(request, status, kTextType, {}, std::string(text));
}

http::message_generator json_answer(const Request& request, std::string text) {
    // no-store keeps the browser from showing an old state out of its cache.
    return respond<http::string_body>(request, http::status::ok, kJsonType, "no-store",
                                      std::move(text));
}

// no-cache lets the browser keep a file but makes it ask the server before using it again, so a
// page from an older build is not reused unasked.
http::message_generator asset_answer(const Request& request, std::string_view path) {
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
    if (!host_allowed(config.host, host_header(request), config.allowed_hosts)) {
        return text_answer(request, http::status::forbidden, kWrongAddress);
    }
    return std::nullopt;
}

}  // namespace

std::string_view request_path(const Request& request) {
    // "/app.js?v=2" gives "/app.js"; without a "?" find returns npos and the whole target stays.
    // The view points into the request and must not outlive it.
    const std::string_view target(request.target().data(), request.target().size());
    return target.substr(0, target.find('?'));
}

http::message_generator answer(const Hub& hub, const Request& request) {
    const auto& config = hub.config();
    // Comes before the method and the path, so a request under a wrong host name learns nothing
    // about which routes exist.
    if (auto refusal = refuse_address(request, config)) return std::move(*refusal);
    if (request.method() != http::verb::get) {
        return text_answer(request, http::status::not_found, kNotFound);
    }
    const auto path = request_path(request);
    if (path == "/api/health") return json_answer(request, hub.status());
    if (path == "/api/devices") return json_answer(request, config.devices);
    if (path == "/api/state") {
        // The callback may be unset, which counts as no greeting. It runs anew for each request of
        // this route; nothing is cached here.
        const auto greeting = config.greeting ? config.greeting() : std::vector<std::string>{};
        return json_answer(request, state_document(hub.hello(), config.devices, greeting));
    }
    return asset_answer(request, path);
}

std::optional<http::message_generator> refuse_upgrade(const Request& request,
                                                      const Config& config) {
    // The origin is compared with the Host alone, so the Host must be accepted first: a page under
    // a foreign name pointed at this computer sends that name in both headers, and they would
    // agree.
    if (auto refusal = refuse_address(request, config)) return refusal;
    const auto host = host_header(request);
    const auto origin_field = request[http::field::origin];
    const std::string_view origin(origin_field.data(), origin_field.size());
    // A client that sends no Origin is refused too, as the empty text cannot match.
    if (!origin_allowed(host, origin)) {
        spdlog::warn("Refused a connection to the interface from another origin: \"{}\"",
                     printable_origin(origin));
        return text_answer(request, http::status::forbidden, kWrongOrigin);
    }
    return std::nullopt;
}

}  // namespace ombrix::server
