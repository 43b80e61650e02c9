/*
 * Runs one HTTP connection as a chain of asynchronous steps: an optional TLS handshake, then
 * read_next, on_read, write and on_write, which leads back to read_next while the connection is
 * kept alive. Each pending step holds a shared pointer to the session, so the session is destroyed
 * once no step is left. An accepted upgrade breaks the chain by moving the stream into a
 * WebSocketSession.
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
// A connection that neither completes its handshake, sends a request nor takes its answer in
// this time is closed.
constexpr auto kHttpTimeout = std::chrono::seconds(10);

}  // namespace

// The hub gets a bare pointer, which the destructor must take back. The object has to be owned by
// a shared_ptr before start() is called, since the steps use shared_from_this.
template <class Stream>
HttpSession<Stream>::HttpSession(Stream&& stream, Hub& hub)
    : stream_(std::move(stream)), hub_(hub) {
    hub_.track(this);
}

template <class Stream>
HttpSession<Stream>::~HttpSession() {
    hub_.untrack(this);
}

template <class Stream>
void HttpSession<Stream>::start() {
    // Decided at compile time, so a stream without a handshake never has to compile this branch.
    if constexpr (kIsTls<Stream>) {
        beast::get_lowest_layer(stream_).expires_after(kHttpTimeout);
        stream_.async_handshake(boost::asio::ssl::stream_base::server,
                                [self = this->shared_from_this()](beast::error_code error) {
                                    // The server may have begun to stop during the handshake;
                                    // without this test a new read would start on a connection
                                    // that should end.
                                    if (error || self->hub_.stopping()) {
                                        self->close();
                                        return;
                                    }
                                    self->read_next();
                                });
    } else {
        read_next();
    }
}

template <class Stream>
void HttpSession<Stream>::close() {
    // Closing the socket makes a pending operation complete with an error, and its handler then
    // lets go of the session.
    beast::get_lowest_layer(stream_).close();
}

template <class Stream>
void HttpSession<Stream>::shut_down() {
    close();
}

template <class Stream>
void HttpSession<Stream>::read_next() {
    // A parser serves a single message, so each request gets a new one. `buffer_` stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kLargestRequestBody);
    beast::get_lowest_layer(stream_).expires_after(kHttpTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                         self->on_read(error);
                     });
}

template <class Stream>
void HttpSession<Stream>::on_read(beast::error_code error) {
    if (error || hub_.stopping()) {
        close();
        return;
    }
    const Request request = parser_->release();
    // Both conditions are needed: a plain GET of "/ws", or an upgrade on another path, is answered
    // like any other request.
    if (beast::websocket::is_upgrade(request) && request_path(request) == "/ws") {
        upgrade(request);
        return;
    }
    write(answer(hub_, request));
}

template <class Stream>
void HttpSession<Stream>::upgrade(const Request& request) {
    if (auto refusal = refuse_upgrade(request, hub_)) {
        // A refusal is an ordinary HTTP answer, after which the connection may go on serving
        // requests.
        write(std::move(*refusal));
        return;
    }
    // The page session takes the stream over; this session ends with this call.
    std::make_shared<WebSocketSession<Stream>>(std::move(stream_), hub_)->start(request);
}

template <class Stream>
void HttpSession<Stream>::write(http::message_generator message) {
    // Read before the message is moved into the write, because on_write needs it afterwards.
    const bool keep_alive = message.keep_alive();
    beast::get_lowest_layer(stream_).expires_after(kHttpTimeout);
    beast::async_write(
        stream_, std::move(message),
        [self = this->shared_from_this(), keep_alive](beast::error_code error, std::size_t) {
            self->on_write(keep_alive, error);
        });
}

template <class Stream>
void HttpSession<Stream>::on_write(bool keep_alive, beast::error_code error) {
    if (error || !keep_alive || hub_.stopping()) {
        // Every answer carries its length, so a TLS peer loses nothing without a close notice.
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().shutdown(
            boost::asio::ip::tcp::socket::shutdown_send, ignored);
        close();
        return;
    }
    // The next request is read only after this answer is out, so answers keep the order of their
    // requests.
    read_next();
}

// The header declares these two as extern templates, so a further stream type needs a line in both
// places.
template class HttpSession<PlainStream>;
template class HttpSession<TlsStream>;

}  // namespace ombrix::server
