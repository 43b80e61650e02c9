#pragma once
// The site's API as the program sees it: four operations that never throw, each ending in a
// Response whose Outcome says what happened. Implementations are safe to call from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/documents.h"
#include "api/outcome.h"
#include "config/constants.h"

namespace ombrix::api {

// The site's API origin compiled into the program: scheme and host, no trailing slash.
std::string base_url();

struct ClientOptions {
    std::string base_url = api::base_url();
    std::string version = std::string(version::kVersion);
    std::chrono::seconds connect_timeout{10};
    std::chrono::seconds io_timeout{30};
    std::int32_t retries = 3;                     // repeats of a failed GET
    std::chrono::milliseconds retry_delay{1000};  // doubled before each later repeat
    std::string ca_file = build::kCaFile;         // PEM bundle; empty: the system's trust store
};

template <class T>
struct Response {
    Outcome outcome = Outcome::unreachable;
    std::int32_t status = 0;      // 0 when no answer came
    std::string code;             // the error document's code
    std::string message;          // one line for the log; empty on success
    std::string site_message;     // the error document's own sentence, when it gave one
    std::string minimum_version;  // the three update fields: only for update_required
    std::string update_url;
    std::string update_message;
    T value{};  // the parsed document when outcome is ok
};

// One try of an exchange with the site: as it starts, and while it waits to try again.
struct Attempt {
    std::string request;  // "GET /user"
    int number = 1;       // from 1
    int of = 1;           // tries at most
    // When the next try starts; set only while waiting for it.
    std::optional<std::chrono::system_clock::time_point> next_at;
};
using AttemptWatch = std::function<void(const Attempt&)>;

class ApiClient {
  public:
    virtual ~ApiClient() = default;

    // Told of every try of every exchange from now on, on the thread that makes it, while the
    // request lock is held: it must not call the client back. Clients without repeats ignore it.
    virtual void watch_attempts(AttemptWatch /*watch*/) {}

    // The token sent from the next request on; empty sends none.
    virtual void set_token(std::string token) = 0;
    virtual Response<User> get_user() = 0;
    virtual Response<GameList> get_games() = 0;
    virtual Response<std::vector<Drawing>> get_drawings(std::int64_t game_id) = 0;
    // Sent once, never repeated here: the submission owns its repeats.
    virtual Response<CompletedAnswer> post_completed(const std::string& body) = 0;
    // For good: ends a repeat wait or an exchange under way; later operations get no repeats.
    virtual void cancel() = 0;
};

}  // namespace ombrix::api
