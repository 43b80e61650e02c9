#pragma once
// The site client over HTTPS. Operations are serialized by one request lock (repeat waits
// included); cancel and set_token may be called from any thread and never wait for it.
// The process must ignore SIGPIPE, as the program does at start: cancel shuts a TLS connection
// down under the exchange, which may still write to it.

#include <memory>

#include "api/client.h"

namespace ombrix::api {

class HttpApiClient final : public ApiClient {
  public:
    explicit HttpApiClient(ClientOptions options);
    ~HttpApiClient() override;
    HttpApiClient(const HttpApiClient&) = delete;
    HttpApiClient& operator=(const HttpApiClient&) = delete;

    void set_token(std::string token) override;
    void watch_attempts(AttemptWatch watch) override;
    Response<User> get_user() override;
    Response<GameList> get_games() override;
    Response<std::vector<Drawing>> get_drawings(std::int64_t game_id) override;
    Response<CompletedAnswer> post_completed(const std::string& body) override;
    void cancel() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ombrix::api
