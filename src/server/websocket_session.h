#pragma once
// One page's WebSocket: the open sequence, commands in, error answers and published messages
// out. Lives on the loop thread only; kept alive by its own pending operations.

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "server/hub.h"
#include "server/routes.h"
#include "server/streams.h"

namespace ombrix::server {

// Past this many bytes waiting to be sent beyond what the system's socket buffer takes, a
// page's messages are dropped until it drains.
inline constexpr std::size_t kSendBufferLimit = 65536;
inline constexpr std::size_t kLargestIncomingMessage = 65536;

template <class Stream>
class WebSocketSession final : public Connection,
                               public Page,
                               public std::enable_shared_from_this<WebSocketSession<Stream>> {
  public:
    WebSocketSession(Stream&& stream, Hub& hub);
    ~WebSocketSession() override;

    // Completes the upgrade that `request` asked for, then opens the page.
    void start(const Request& request);
    void deliver(const std::shared_ptr<const std::string>& text) override;
    void shut_down() override;

  private:
    enum class Phase { handshake, open, closing, closed };
    enum class Delivery { always, droppable };

    void configure(const Request& request);
    void on_accept(boost::beast::error_code error);
    void read_next();
    void on_read(boost::beast::error_code error);
    void answer(std::string_view message);
    std::size_t system_room();
    bool backed_up();
    void send(std::shared_ptr<const std::string> text, Delivery delivery);
    void write_next();
    void on_write(boost::beast::error_code error);
    void end();

    boost::beast::websocket::stream<Stream> socket_;
    Hub& hub_;
    boost::beast::flat_buffer incoming_;
    std::deque<std::shared_ptr<const std::string>> outbox_;
    std::size_t outbox_bytes_ = 0;
    bool writing_ = false;
    Phase phase_ = Phase::handshake;
    boost::asio::steady_timer close_deadline_;
};

extern template class WebSocketSession<PlainStream>;
extern template class WebSocketSession<TlsStream>;

}  // namespace ombrix::server
