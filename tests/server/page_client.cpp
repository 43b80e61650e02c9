/*
 * Plays the browser's side for the server tests: a WebSocket page that stays connected, and single
 * HTTP requests that each use a connection of their own. Connecting blocks, while handshakes,
 * reads and writes are started asynchronously and driven by run_until() on the calling thread,
 * which gives them their time limits. No thread runs in the background, so nothing progresses
 * between calls. Plain and TLS connections share the same code through templates and a variant,
 * and the peer's TLS context decides which is used.
 */
#include "server/page_client.h"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <variant>

namespace ombrix::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Runs handlers until `done` holds or the deadline passes; true when `done` holds.
template <class Done>
bool run_until(asio::io_context& context, Done done, Clock::time_point deadline) {
    // A context that ran out of work stays stopped and would run nothing more, so it is restarted
    // before new work is waited for.
    if (context.stopped()) context.restart();
    // The condition is tested before the clock, so a result that is already there counts even when
    // the deadline has passed.
    while (!done()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // Zero means either that the time ran out or that no work was left; only the second leaves
        // the context stopped and needs the restart.
        if (context.run_one_for(deadline - now) == 0 && context.stopped()) context.restart();
    }
    return true;
}

// Blocks until connected and throws on failure. The address must be a literal IP, as no name is
// looked up.
void connect(tcp::socket& socket, const Peer& peer, int receive_buffer = 0) {
    const tcp::endpoint endpoint{asio::ip::make_address(peer.address), peer.port};
    socket.open(endpoint.protocol());
    // Set between open and connect, because TCP settles its window scaling while connecting; a
    // small buffer set later would not limit the window in the same way.
    if (receive_buffer > 0) {
        socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    }
    socket.connect(endpoint);
}

// Over TLS, the handshake with the server's certificate checked for the peer's address.
void secure(TlsStream& stream, asio::io_context& context, const Peer& peer) {
    // Two checks are needed: verify_peer has the chain checked against the authorities in the
    // peer's context, and the callback compares the certificate's names with the address. Either
    // failure makes the handshake fail and this function throw.
    stream.set_verify_mode(asio::ssl::verify_peer);
    stream.set_verify_callback(asio::ssl::host_name_verification(peer.address));
    std::optional<beast::error_code> result;
    stream.async_handshake(asio::ssl::stream_base::client,
                           [&result](beast::error_code error) { result = error; });
    if (!run_until(
            context, [&] { return result.has_value(); }, Clock::now() + std::chrono::seconds(5))) {
        throw std::runtime_error("the TLS handshake timed out");
    }
    if (*result) throw std::runtime_error("the TLS handshake failed: " + result->message());
}

Peer loopback(std::uint16_t port) { return Peer{.address = "127.0.0.1", .port = port}; }

template <class Stream>
std::optional<HttpReply> exchange_over(Stream& stream, asio::io_context& context,
                                       std::string_view request,
                                       std::chrono::milliseconds timeout) {
    // One deadline covers both halves, so a slow write leaves less time for the reply.
    const auto deadline = Clock::now() + timeout;
    std::optional<beast::error_code> written;
    asio::async_write(stream, asio::buffer(request.data(), request.size()),
                      [&written](beast::error_code error, std::size_t) { written = error; });
    if (!run_until(
            context, [&] { return written.has_value(); }, deadline) ||
        *written) {
        return std::nullopt;
    }
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A body above 16 MiB ends the read with an error, and the caller then gets nullopt as for a
    // timeout or a broken connection.
    parser.body_limit(16 * 1024 * 1024);
    std::optional<beast::error_code> result;
    // Completes at the end of one whole message, not at the end of the connection. A 101 reply has
    // no body, so a WebSocket upgrade sent as a plain request returns right after its header.
    http::async_read(stream, buffer, parser,
                     [&result](beast::error_code error, std::size_t) { result = error; });
    if (!run_until(
            context, [&] { return result.has_value(); }, deadline) ||
        *result) {
        return std::nullopt;
    }
    const auto& response = parser.get();
    HttpReply reply;
    reply.status = static_cast<int>(response.result_int());
    // A header that is absent reads as an empty string, so a test can't tell it from one sent
    // empty.
    reply.content_type = std::string(response[http::field::content_type]);
    reply.cache_control = std::string(response[http::field::cache_control]);
    reply.location = std::string(response[http::field::location]);
    reply.set_cookie = std::string(response[http::field::set_cookie]);
    reply.body = response.body();
    std::ostringstream head;
    // Writes the status line and all header fields without the body, for tests that look at fields
    // not copied above.
    head << response.base();
    reply.head = head.str();
    return reply;
}

}  // namespace

std::string host_header(const Peer& peer) {
    const bool v6 = peer.address.find(':') != std::string::npos;
    return (v6 ? "[" + peer.address + "]" : peer.address) + ":" + std::to_string(peer.port);
}

struct PageClient::Impl {
    using Plain = websocket::stream<beast::tcp_stream>;
    using Secure = websocket::stream<TlsStream>;

    explicit Impl(const Peer& peer) : socket(make_socket(peer)) {}

    std::variant<Plain, Secure> make_socket(const Peer& peer) {
        if (peer.tls == nullptr)
            return std::variant<Plain, Secure>(std::in_place_index<0>, context);
        return std::variant<Plain, Secure>(std::in_place_index<1>, context, *peer.tls);
    }

    // `work` is compiled for both stream types and must return the same type for each, as
    // std::visit demands.
    template <class Work>
    decltype(auto) with_socket(Work work) {
        return std::visit(work, socket);
    }

    // Declared before the socket, which is built on it and has to be destroyed first; swapping the
    // two would break both construction and destruction.
    asio::io_context context;
    std::variant<Plain, Secure> socket;
    beast::flat_buffer buffer;
    // True while a read is under way, which may be longer than the receive() call that started it.
    bool reading = false;
    // Stays set once a read has failed, and ends all further reading.
    std::optional<beast::error_code> read_error;
};

PageClient::PageClient(std::uint16_t port, const PageOptions& options)
    : PageClient(loopback(port), options) {}

PageClient::PageClient(const Peer& peer, const PageOptions& options)
    : impl_(std::make_unique<Impl>(peer)) {
    auto& impl = *impl_;
    const auto host = options.host.empty() ? host_header(peer) : options.host;
    // The default origin follows the Host actually sent, even one set in the options, so a test of
    // a foreign origin has to set `origin` itself.
    const auto origin =
        options.origin.empty() ? (peer.tls ? "https://" : "http://") + host : options.origin;
    impl.with_socket([&](auto& socket) {
        connect(beast::get_lowest_layer(socket).socket(), peer, options.receive_buffer);
        // Has to be decided at compile time: the plain stream has no TLS layer to pass to
        // secure(). The TLS handshake comes before the WebSocket one, which travels inside it.
        if constexpr (std::is_same_v<std::decay_t<decltype(socket)>, Impl::Secure>) {
            secure(socket.next_layer(), impl.context, peer);
        }
        // Compression is agreed on during the handshake, so the offer has to be in place before it
        // starts.
        if (options.offer_deflate) {
            websocket::permessage_deflate deflate;
            deflate.client_enable = true;
            socket.set_option(deflate);
        }
        // Runs on the upgrade request just before it is sent. The strings are captured by value
        // because the stream keeps the decorator.
        socket.set_option(websocket::stream_base::decorator(
            [origin, cookie = options.cookie](websocket::request_type& request) {
                request.set(http::field::origin, origin);
                if (!cookie.empty()) request.set(http::field::cookie, cookie);
            }));
        std::optional<beast::error_code> result;
        socket.async_handshake(host, options.target,
                               [&result](beast::error_code error) { result = error; });
        if (!run_until(
                impl.context, [&] { return result.has_value(); },
                Clock::now() + std::chrono::seconds(5))) {
            throw std::runtime_error("the WebSocket handshake timed out");
        }
        if (*result) {
            throw std::runtime_error("the WebSocket handshake failed: " + result->message());
        }
    });
}

PageClient::~PageClient() = default;

// Waits up to five seconds for the write to finish. It returns nothing about the outcome, so a
// test that cares has to look at what the server does next.
void PageClient::send(std::string_view text, bool binary) {
    auto& impl = *impl_;
    impl.with_socket([&](auto& socket) {
        socket.binary(binary);
        std::optional<beast::error_code> result;
        socket.async_write(asio::buffer(text.data(), text.size()),
                           [&result](beast::error_code error, std::size_t) { result = error; });
        run_until(
            impl.context, [&] { return result.has_value(); },
            Clock::now() + std::chrono::seconds(5));
    });
}

// Gives nullopt for a timeout and for a connection that ended; closed() tells the two apart.
std::optional<std::string> PageClient::receive(std::chrono::milliseconds timeout) {
    auto& impl = *impl_;
    if (impl.read_error) return std::nullopt;
    // A stream allows one read at a time. When an earlier call timed out, its read is still
    // pending, and this call waits for that one instead of starting a second.
    if (!impl.reading) {
        impl.reading = true;
        impl.with_socket([&impl](auto& socket) {
            socket.async_read(impl.buffer, [&impl](beast::error_code error, std::size_t) {
                impl.reading = false;
                if (error) impl.read_error = error;
            });
        });
    }
    if (!run_until(
            impl.context, [&] { return !impl.reading; }, Clock::now() + timeout)) {
        return std::nullopt;
    }
    if (impl.read_error) return std::nullopt;
    auto text = beast::buffers_to_string(impl.buffer.data());
    // Reads append to the buffer, so it is emptied once the text is copied out, or the next
    // message would come back with this one in front.
    impl.buffer.clear();
    return text;
}

// Turns true only after a read has ended in an error, and only receive() starts reads, so a test
// has to call it to notice that the server closed.
bool PageClient::closed() const { return impl_->read_error.has_value(); }

// The code comes from the server's close frame, which a read takes in, so ask for it after
// receive() has met the end.
int PageClient::close_code() const {
    return impl_->with_socket([](auto& socket) { return static_cast<int>(socket.reason().code); });
}

std::string PageClient::close_reason() const {
    return impl_->with_socket(
        [](auto& socket) { return std::string(socket.reason().reason.c_str()); });
}

// Waits at most two seconds for the closing handshake, so a server that doesn't answer can't hang
// a test.
void PageClient::close() {
    auto& impl = *impl_;
    impl.with_socket([&](auto& socket) {
        std::optional<beast::error_code> result;
        socket.async_close(websocket::close_code::normal,
                           [&result](beast::error_code error) { result = error; });
        run_until(
            impl.context, [&] { return result.has_value(); },
            Clock::now() + std::chrono::seconds(2));
    });
}

std::optional<HttpReply> http_exchange(std::uint16_t port, std::string_view request,
                                       std::chrono::milliseconds timeout) {
    return http_exchange(loopback(port), request, timeout);
}

// Failing to connect or to complete the TLS handshake throws, while a missing or broken reply
// gives nullopt, so a test can expect the latter without catching anything.
std::optional<HttpReply> http_exchange(const Peer& peer, std::string_view request,
                                       std::chrono::milliseconds timeout) {
    asio::io_context context;
    if (peer.tls == nullptr) {
        beast::tcp_stream stream(context);
        connect(stream.socket(), peer);
        return exchange_over(stream, context, request, timeout);
    }
    TlsStream stream(context, *peer.tls);
    connect(beast::get_lowest_layer(stream).socket(), peer);
    secure(stream, context, peer);
    return exchange_over(stream, context, request, timeout);
}

std::optional<HttpReply> http_get(std::uint16_t port, std::string_view target,
                                  std::string_view host) {
    std::string request = "GET " + std::string(target) + " HTTP/1.1\r\n";
    // An empty host leaves the header out altogether, which lets a test send a request without
    // one.
    if (!host.empty()) request += "Host: " + std::string(host) + "\r\n";
    request += "Connection: close\r\n\r\n";
    return http_exchange(port, request);
}

// Sends the bytes as they are, so that malformed or unfinished requests can be tried, and returns
// everything received until the connection ends or the time runs out.
std::string raw_exchange(std::uint16_t port, std::string_view bytes,
                         std::chrono::milliseconds timeout) {
    asio::io_context context;
    tcp::socket socket(context);
    connect(socket, loopback(port));
    const auto deadline = Clock::now() + timeout;
    bool written = false;
    asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                      [&written](beast::error_code, std::size_t) { written = true; });
    run_until(
        context, [&] { return written; }, deadline);
    // Nothing more will come: a server waiting for the rest of a request sees the end now.
    beast::error_code ignored;
    // The overload with an error code doesn't throw, as the server may already have closed the
    // connection.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    std::string received;
    std::array<char, 4096> chunk{};
    bool ended = false;
    bool reading = false;
    while (!ended && Clock::now() < deadline) {
        if (!reading) {
            reading = true;
            socket.async_read_some(asio::buffer(chunk),
                                   [&](beast::error_code error, std::size_t n) {
                                       reading = false;
                                       // The bytes are kept before the error is looked at. The end
                                       // of the connection arrives as an error too, and it is what
                                       // normally ends the loop.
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
