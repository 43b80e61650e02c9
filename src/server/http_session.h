#pragma once
// One HTTP connection: reads requests, answers them, and hands a WebSocket upgrade of "/ws"
// over to a page session. Lives on the loop thread only; kept alive by its pending operations.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/parser.hpp>
#include <memory>
#include <optional>

#include "server/hub.h"
#include "server/routes.h"
#include "server/streams.h"

namespace ombrix::server {

template <class Stream>
class HttpSession final : public Connection,
                          public std::enable_shared_from_this<HttpSession<Stream>> {
  public:
    HttpSession(Stream&& stream, Hub& hub);
    ~HttpSession() override;

    // Over TLS, the handshake comes first.
    void start();
    void shut_down() override;

  private:
    void read_next();
    void on_read(boost::beast::error_code error);
    void write(boost::beast::http::message_generator message);
    void on_write(bool keep_alive, boost::beast::error_code error);
    void upgrade(const Request& request);
    void close();

    Stream stream_;
    Hub& hub_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
};

extern template class HttpSession<PlainStream>;
extern template class HttpSession<TlsStream>;

}  // namespace ombrix::server
