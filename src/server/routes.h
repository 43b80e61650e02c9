#pragma once
// The HTTP answers: the JSON documents, the embedded files, the trade of the access key for
// its cookie, and the 403 and 404 texts.
// Pure functions of the request and the hub's texts; called on the loop thread.

#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string_view>

#include "server/hub.h"

namespace ombrix::server {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

// The request target without its query string.
std::string_view request_path(const Request& request);

// The answer to any request that is not a WebSocket upgrade of "/ws".
boost::beast::http::message_generator answer(const Hub& hub, const Request& request);

// The refusal for a WebSocket upgrade, or nothing when it may go ahead. Logs a refused
// origin, so call it outside any lock.
std::optional<boost::beast::http::message_generator> refuse_upgrade(const Request& request,
                                                                    const Hub& hub);

// Sets the fields that keep other sites from showing the interface in a frame, where hidden
// clicks could drive it.
template <class Fields>
void refuse_framing(Fields& fields) {
    fields.set("X-Frame-Options", "DENY");
    fields.set("Content-Security-Policy", "frame-ancestors 'none'");
}

}  // namespace ombrix::server
