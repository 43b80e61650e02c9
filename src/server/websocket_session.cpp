#include "server/websocket_session.h"

#include <fmt/format.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "protocol/json_depth.h"
#include "server/messages.h"

namespace ombrix::server {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

constexpr auto kHandshakeTimeout = 10s;
constexpr auto kIdleTimeout = 120s;
// How long a page may take to answer the closing handshake before its socket is cut.
constexpr auto kCloseGrace = 1s;

// The first subprotocol the page offered, which the answer names back.
std::string first_protocol(std::string_view offered) {
    const auto first = offered.substr(0, offered.find(','));
    const auto begin = first.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const auto end = first.find_last_not_of(" \t");
    return std::string(first.substr(begin, end - begin + 1));
}

// The refusal for one incoming message, or the empty text.
std::string command_answer(const Config& config, std::string_view text) {
    if (protocol::nested_deeper_than(text, protocol::kPageMessageDepth)) {
        return error_json(protocol::kNestedTooDeeply);
    }
    const auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return error_json("expected a JSON object with a \"type\"");
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) {
        return error_json("expected a JSON object with a \"type\"");
    }
    const auto& name = type->get_ref<const std::string&>();
    const auto refusal = config.on_command ? config.on_command(name, text)
                                           : fmt::format("unknown message type \"{}\"", name);
    return refusal.empty() ? std::string() : error_json(refusal);
}

}  // namespace

template <class Stream>
WebSocketSession<Stream>::WebSocketSession(Stream&& stream, Hub& hub)
    : socket_(std::move(stream)), hub_(hub), close_deadline_(socket_.get_executor()) {
    hub_.track(this);
}

template <class Stream>
WebSocketSession<Stream>::~WebSocketSession() {
    hub_.leave(this);
    hub_.untrack(this);
}

template <class Stream>
void WebSocketSession<Stream>::configure(const Request& request) {
    // The WebSocket layer keeps its own timers; the TCP stream's would cut idle pages.
    beast::get_lowest_layer(socket_).expires_never();
    socket_.set_option(websocket::stream_base::timeout{
        .handshake_timeout = kHandshakeTimeout,
        .idle_timeout = kIdleTimeout,
        .keep_alive_pings = true,
    });
    websocket::permessage_deflate deflate;
    deflate.server_enable = true;
    deflate.server_no_context_takeover = true;
    deflate.client_no_context_takeover = true;
    socket_.set_option(deflate);
    socket_.read_message_max(kLargestIncomingMessage);
    // Messages go out whole and uncompressed: compressing each one for every page costs more
    // than the loopback bytes it would save.
    socket_.auto_fragment(false);
    socket_.compress(false);
    socket_.text(true);
    const auto offered = request[beast::http::field::sec_websocket_protocol];
    socket_.set_option(websocket::stream_base::decorator(
        [protocol = first_protocol({offered.data(), offered.size()})](
            websocket::response_type& response) {
            if (!protocol.empty()) response.set(beast::http::field::sec_websocket_protocol, protocol);
            refuse_framing(response);
        }));
}

template <class Stream>
void WebSocketSession<Stream>::start(const Request& request) {
    configure(request);
    socket_.async_accept(request, [self = this->shared_from_this()](beast::error_code error) {
        self->on_accept(error);
    });
}

template <class Stream>
void WebSocketSession<Stream>::on_accept(beast::error_code error) {
    if (error || hub_.stopping() || phase_ != Phase::handshake) {
        phase_ = Phase::closed;
        return;
    }
    phase_ = Phase::open;
    hub_.join(this);
    // The page's starting state: nothing of it may be dropped, and all of it is bounded.
    const auto& config = hub_.config();
    send(std::make_shared<const std::string>(hub_.hello()), Delivery::always);
    if (!config.devices.empty()) {
        send(std::make_shared<const std::string>(config.devices), Delivery::always);
    }
    if (config.greeting) {
        for (auto& message : config.greeting()) {
            send(std::make_shared<const std::string>(std::move(message)), Delivery::always);
        }
    }
    if (config.backlog)
        send(std::make_shared<const std::string>(config.backlog()), Delivery::always);
    read_next();
}

template <class Stream>
void WebSocketSession<Stream>::read_next() {
    socket_.async_read(incoming_,
                       [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                           self->on_read(error);
                       });
}

template <class Stream>
void WebSocketSession<Stream>::on_read(beast::error_code error) {
    if (error) {
        end();
        return;
    }
    answer(beast::buffers_to_string(incoming_.data()));
    incoming_.clear();
    read_next();
}

template <class Stream>
void WebSocketSession<Stream>::answer(std::string_view message) {
    auto refusal = command_answer(hub_.config(), message);
    if (!refusal.empty()) {
        send(std::make_shared<const std::string>(std::move(refusal)), Delivery::droppable);
    }
}

template <class Stream>
void WebSocketSession<Stream>::deliver(const std::shared_ptr<const std::string>& text) {
    send(text, Delivery::droppable);
}

// The bytes the system would still take for this page. Only what is left over once it took
// them counts against the limit, as if every message had been handed to it at once: a burst
// to a page that reads loses nothing, a page that stopped reading costs at most the limit.
template <class Stream>
std::size_t WebSocketSession<Stream>::system_room() {
    const int descriptor = beast::get_lowest_layer(socket_).socket().native_handle();
    int capacity = 0;
    socklen_t length = sizeof capacity;
    int queued = 0;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &capacity, &length) != 0 ||
        ::ioctl(descriptor, SIOCOUTQ, &queued) != 0 || capacity <= queued) {
        return 0;
    }
    return static_cast<std::size_t>(capacity - queued);
}

template <class Stream>
bool WebSocketSession<Stream>::backed_up() {
    return outbox_bytes_ > kSendBufferLimit && outbox_bytes_ - kSendBufferLimit > system_room();
}

template <class Stream>
void WebSocketSession<Stream>::send(std::shared_ptr<const std::string> text, Delivery delivery) {
    if (phase_ != Phase::open) return;
    if (delivery == Delivery::droppable && backed_up()) return;
    outbox_bytes_ += text->size();
    outbox_.push_back(std::move(text));
    if (!writing_) write_next();
}

template <class Stream>
void WebSocketSession<Stream>::write_next() {
    writing_ = true;
    socket_.async_write(boost::asio::buffer(*outbox_.front()),
                        [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                            self->on_write(error);
                        });
}

template <class Stream>
void WebSocketSession<Stream>::on_write(beast::error_code error) {
    writing_ = false;
    outbox_bytes_ -= outbox_.front()->size();
    outbox_.pop_front();
    if (error || phase_ != Phase::open) {
        outbox_.clear();
        outbox_bytes_ = 0;
        return;
    }
    if (!outbox_.empty()) write_next();
}

template <class Stream>
void WebSocketSession<Stream>::shut_down() {
    if (phase_ == Phase::handshake) {
        phase_ = Phase::closed;
        beast::get_lowest_layer(socket_).close();
        return;
    }
    if (phase_ != Phase::open) return;
    phase_ = Phase::closing;
    // Only the message on the wire may finish; the rest would only delay the goodbye.
    if (writing_) {
        outbox_.erase(outbox_.begin() + 1, outbox_.end());
        outbox_bytes_ = outbox_.front()->size();
    }
    socket_.async_close(
        websocket::close_reason(websocket::close_code::going_away, "server shutting down"),
        [self = this->shared_from_this()](beast::error_code) { self->close_deadline_.cancel(); });
    close_deadline_.expires_after(kCloseGrace);
    close_deadline_.async_wait([self = this->shared_from_this()](beast::error_code error) {
        if (!error) beast::get_lowest_layer(self->socket_).close();
    });
}

template <class Stream>
void WebSocketSession<Stream>::end() {
    phase_ = Phase::closed;
    hub_.leave(this);
    close_deadline_.cancel();
}

template class WebSocketSession<PlainStream>;
template class WebSocketSession<TlsStream>;

}  // namespace ombrix::server
