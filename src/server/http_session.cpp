/*
 * Runs one connection as a chain of asynchronous steps: read a request, write its answer, then
 * read again while the connection is kept open. Each completion handler holds a shared pointer to
 * the session, so a shared_ptr must own the object before it is started, and it is destroyed when
 * the chain stops.
 */
#include "server/http_session.h"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <utility>

#include "server/websocket_session.h"

namespace ombrix::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// Every answer fits in a GET; a larger body only ever precedes a 404.
constexpr std::uint64_t kLargestRequestBody = 65536;
// A connection that neither sends a request nor takes its answer in this time is closed.
constexpr auto kHttpTimeout = std::chrono::seconds(10);

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, Hub& hub)
    : stream_(std::move(socket)), hub_(hub) {
    // The hub holds a plain pointer, so the destructor has to remove it again.
    hub_.track(this);
}

HttpSession::~HttpSession() { hub_.untrack(this); }

// Closing makes a pending read or write finish with an error, and its handler then ends the chain.
void HttpSession::shut_down() { stream_.close(); }

void HttpSession::read_next() {
    // A Beast parser takes a single message, so each request gets a new one. The buffer stays, as
    // it may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kLargestRequestBody);
    stream_.expires_after(kHttpTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                         self->on_read(error);
                     });
}

void HttpSession::on_read(beast::error_code error) {
    // A timeout, a closed peer and a body over the limit arrive here as errors and get no answer.
    if (error || hub_.stopping()) {
        stream_.close();
        return;
    }
    const Request request = parser_->release();
    if (beast::websocket::is_upgrade(request) && request_path(request) == "/ws") {
        upgrade(request);
        return;
    }
    write(answer(hub_, request));
}

void HttpSession::upgrade(const Request& request) {
    if (auto refusal = refuse_upgrade(request, hub_.config())) {
        write(std::move(*refusal));
        return;
    }
    // The page session takes the socket over; this session ends with this call.
    std::make_shared<WebSocketSession>(std::move(stream_), hub_)->start(request);
}

void HttpSession::write(http::message_generator message) {
    const bool keep_alive = message.keep_alive();
    stream_.expires_after(kHttpTimeout);
    beast::async_write(
        stream_, std::move(message),
        [self = shared_from_this(), keep_alive](beast::error_code error, std::size_t) {
            self->on_write(keep_alive, error);
        });
}

void HttpSession::on_write(bool keep_alive, beast::error_code error) {
    if (error || !keep_alive || hub_.stopping()) {
        beast::error_code ignored;
        stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        stream_.close();
        return;
    }
    read_next();
}

}  // namespace ombrix::server
