#pragma once
// The requests the site API received, in order, for tests to inspect. Thread-safe.

#include <mutex>
#include <nlohmann/json.hpp>

namespace ombrix::sim {

class Journal {
  public:
    // `entry` is {"method","path","headers":{lower-case name: value},"body"}.
    void record(nlohmann::json entry);
    nlohmann::json list() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    nlohmann::json entries_ = nlohmann::json::array();
};

}  // namespace ombrix::sim
