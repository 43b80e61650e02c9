#pragma once
// Answers that tests script for the site's routes, consumed in order. Thread-safe.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::sim {

struct FaultAnswer {
    std::optional<int> status;
    std::optional<std::string> body;  // sent as is; a "json" member is stored here serialized
    std::chrono::milliseconds delay{0};
    bool drop = false;
    std::map<std::string, std::string> headers;

    // True when the answer only delays or drops and the site answers as usual otherwise.
    bool passes_through() const { return !status && !body; }
};

// Route keys: "GET /user", "GET /games", "GET /games/{id}/drawings" (an id or "*"),
// "POST /completed".
class FaultBook {
  public:
    // Replaces the script of one route from {"route", "answers", "then"}. Throws
    // std::invalid_argument with the reason for a bad script.
    void set(const nlohmann::json& script);

    // The next scripted answer for a request's route key, if any. A drawings request is
    // keyed with its game id; its own script wins over the one for "*".
    std::optional<FaultAnswer> next(const std::string& route);

    void clear();

  private:
    struct Script {
        std::deque<FaultAnswer> answers;
        bool repeat_last = false;
    };
    std::optional<FaultAnswer> take(const std::string& key);

    std::mutex mutex_;
    std::map<std::string, Script> scripts_;
};

}  // namespace ombrix::sim
