/*
 * Gives tests blocking clients built on asynchronous Asio and Beast operations. A call starts an
 * operation whose handler notes the result, then run_until() runs the io_context on the calling
 * thread until that note appears or time is up. No handler runs between calls, so a page that
 * nobody receives from leaves its messages in the socket. PageClient keeps one WebSocket
 * connection with its own context, while the HTTP and raw exchanges open a connection for each
 * call. Nothing is locked, so a client belongs to one thread at a time.
 */
#include "server/page_client.h"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace ombrix::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Runs handlers until `done` holds or the deadline passes; true when `done` holds.
template <class Done>
bool run_until(asio::io_context& context, Done done, Clock::time_point deadline) {
    // A context that ran out of work stays stopped, and further run calls return at once without
    // running handlers, so it has to be restarted before it can serve a new operation.
    if (context.stopped()) context.restart();
    // The condition is tested before the clock, so a result that is already there counts even when
    // the deadline has passed.
    while (!done()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        if (context.run_one_for(deadline - now) == 0 && context.stopped()) context.restart();
    }
    return true;
}

// Opens the socket explicitly because the receive buffer has to be set before connecting, when TCP
// agrees on the window scaling. Zero keeps the system's default. Failures throw.
void connect(tcp::socket& socket, std::uint16_t port, int receive_buffer = 0) {
    socket.open(tcp::v4());
    if (receive_buffer > 0) {
        socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    }
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
}

}  // namespace

struct PageClient::Impl {
    // Declared first so that it is destroyed last: the stream below depends on it.
    asio::io_context context;
    websocket::stream<beast::tcp_stream> socket{context};
    beast::flat_buffer buffer;
    // True while a read is under way. It can stay true after receive() has returned on a timeout.
    bool reading = false;
    // Set by the first failed read and never cleared, so receive() returns nothing from then on.
    std::optional<beast::error_code> read_error;
};

PageClient::PageClient(std::uint16_t port, const PageOptions& options)
    : impl_(std::make_unique<Impl>()) {
    auto& socket = impl_->socket;
    // Connects the TCP socket underneath the WebSocket stream directly; the handshake then runs
    // over the open connection.
    connect(beast::get_lowest_layer(socket).socket(), port, options.receive_buffer);
    // The defaults imitate a page loaded from this server, with the port in Host and a matching
    // Origin. Setting either option lets a test pose as another site.
    const auto host = options.host.empty() ? "127.0.0.1:" + std::to_string(port) : options.host;
    const auto origin = options.origin.empty() ? "http://" + host : options.origin;
    if (options.offer_deflate) {
        websocket::permessage_deflate deflate;
        deflate.client_enable = true;
        socket.set_option(deflate);
    }
    // The stream keeps the decorator, so it holds its own copy of the origin instead of a
    // reference to a local variable.
    socket.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
    std::optional<beast::error_code> result;
    socket.async_handshake(host, options.target,
                           [&result](beast::error_code error) { result = error; });
    if (!run_until(
            impl_->context, [&] { return result.has_value(); },
            Clock::now() + std::chrono::seconds(5))) {
        throw std::runtime_error("the WebSocket handshake timed out");
    }
    if (*result) throw std::runtime_error("the WebSocket handshake failed: " + result->message());
}

PageClient::~PageClient() = default;

void PageClient::send(std::string_view text, bool binary) {
    // The stream remembers this setting from one message to the next, so it is set afresh for each
    // send.
    impl_->socket.binary(binary);
    std::optional<beast::error_code> result;
    // The buffer only points at the caller's text, which has to stay valid while the write runs.
    impl_->socket.async_write(asio::buffer(text.data(), text.size()),
                              [&result](beast::error_code error, std::size_t) { result = error; });
    run_until(
        impl_->context, [&] { return result.has_value(); }, Clock::now() + std::chrono::seconds(5));
}

std::optional<std::string> PageClient::receive(std::chrono::milliseconds timeout) {
    auto& impl = *impl_;
    if (impl.read_error) return std::nullopt;
    // A stream allows one read at a time, so a read left over from a timeout is picked up again
    // instead of starting a second. If receive(1s) times out and the message comes later, the next
    // call returns it whole.
    if (!impl.reading) {
        impl.reading = true;
        impl.socket.async_read(impl.buffer, [&impl](beast::error_code error, std::size_t) {
            impl.reading = false;
            if (error) impl.read_error = error;
        });
    }
    if (!run_until(
            impl.context, [&] { return !impl.reading; }, Clock::now() + timeout)) {
        return std::nullopt;
    }
    if (impl.read_error) return std::nullopt;
    auto text = beast::buffers_to_string(impl.buffer.data());
    // async_read appends to the buffer; without this the next message would begin with the text of
    // this one.
    impl.buffer.clear();
    return text;
}

// The end of a connection is noticed only through a failed read, so a test has to let receive()
// run before this can turn true.
bool PageClient::closed() const { return impl_->read_error.has_value(); }

// The code from the close frame the peer sent, or 0 if none has arrived.
int PageClient::close_code() const { return impl_->socket.reason().code; }

std::string PageClient::close_reason() const {
    return std::string(impl_->socket.reason().reason.c_str());
}

void PageClient::close() {
    std::optional<beast::error_code> result;
    // Sends a close frame and waits for the peer's, for at most two seconds. Messages that arrive
    // in the meantime are discarded.
    impl_->socket.async_close(websocket::close_code::normal,
                              [&result](beast::error_code error) { result = error; });
    run_until(
        impl_->context, [&] { return result.has_value(); }, Clock::now() + std::chrono::seconds(2));
}

std::optional<HttpReply> http_exchange(std::uint16_t port, std::string_view request,
                                       std::chrono::milliseconds timeout) {
    asio::io_context context;
    beast::tcp_stream stream(context);
    connect(stream.socket(), port);
    asio::write(stream.socket(), asio::buffer(request.data(), request.size()));
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Larger bodies end the read with an error, and the caller then gets nullopt.
    parser.body_limit(16 * 1024 * 1024);
    std::optional<beast::error_code> result;
    http::async_read(stream, buffer, parser,
                     [&result](beast::error_code error, std::size_t) { result = error; });
    // A timeout and a malformed or cut-off reply both give nullopt. An HTTP error status does not:
    // it is a complete reply.
    if (!run_until(
            context, [&] { return result.has_value(); }, Clock::now() + timeout) ||
        *result) {
        return std::nullopt;
    }
    const auto& response = parser.get();
    HttpReply reply;
    reply.status = static_cast<int>(response.result_int());
    reply.content_type = std::string(response[http::field::content_type]);
    reply.cache_control = std::string(response[http::field::cache_control]);
    reply.body = response.body();
    std::ostringstream head;
    // Writes the status line and the header fields without the body, for tests that look at the
    // raw head.
    head << response.base();
    reply.head = head.str();
    return reply;
}

std::optional<HttpReply> http_get(std::uint16_t port, std::string_view target,
                                  std::string_view host) {
    std::string request = "GET " + std::string(target) + " HTTP/1.1\r\n";
    // An empty host leaves the header out altogether, so a test can send a request without one.
    if (!host.empty()) request += "Host: " + std::string(host) + "\r\n";
    request += "Connection: close\r\n\r\n";
    return http_exchange(port, request);
}

std::string raw_exchange(std::uint16_t port, std::string_view bytes,
                         std::chrono::milliseconds timeout) {
    asio::io_context context;
    tcp::socket socket(context);
    connect(socket, port);
    // One deadline covers both writing and reading. If the write uses it up, the loop below does
    // not run and the result is empty.
    const auto deadline = Clock::now() + timeout;
    bool written = false;
    // An error counts as written too, because a server may close in the middle of a long bad
    // request; what it answered can still be worth reading.
    asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                      [&written](beast::error_code, std::size_t) { written = true; });
    run_until(
        context, [&] { return written; }, deadline);
    // Nothing more will come: a server waiting for the rest of a request sees the end now.
    beast::error_code ignored;
    // Only the sending side is closed, so the reply can still come in. The error is ignored
    // because the peer may already be gone.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    std::string received;
    std::array<char, 4096> chunk{};
    bool ended = false;
    bool reading = false;
    while (!ended && Clock::now() < deadline) {
        // Reads share `chunk`, so a new one starts only after the previous handler has copied its
        // bytes out.
        if (!reading) {
            reading = true;
            socket.async_read_some(asio::buffer(chunk),
                                   [&](beast::error_code error, std::size_t n) {
                                       reading = false;
                                       // The bytes are appended before the error is looked at. At
                                       // the end of the stream n is 0 and nothing is added.
                                       received.append(chunk.data(), n);
                                       ended = static_cast<bool>(error);
                                   });
        }
        run_until(
            context, [&] { return !reading; }, deadline);
    }
    return received;
}

}  // namespace ombrix::testing
