#pragma once
// The results the site has stored: each accepted POST /completed body is kept in memory and
// written to DIR/submissions/<n>.json. Thread-safe.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>

#include "accounts.h"

namespace ombrix::sim {

class SubmissionStore {
  public:
    // Creates `directory` when missing. Throws std::filesystem::filesystem_error.
    explicit SubmissionStore(std::filesystem::path directory);

    // Stores a checked body and returns the site's receipt. Results whose seed and offset the
    // same game, method and scope already hold are refused one by one, as are malformed ones.
    nlohmann::json store(const Account& account, const nlohmann::json& body);

    // Every stored submission, in order: {"number","account","body","answer"}.
    nlohmann::json list() const;

    // Forgets every submission and removes their files.
    void clear();

  private:
    using Key = std::tuple<std::int64_t, std::string, std::string, std::uint32_t, std::uint32_t>;
    // The rejected entries; the pairs to keep go into `fresh`.
    nlohmann::json judge_results(const nlohmann::json& body, std::set<Key>& fresh) const;

    mutable std::mutex mutex_;
    std::filesystem::path directory_;
    nlohmann::json stored_ = nlohmann::json::array();
    std::set<Key> known_;
};

}  // namespace ombrix::sim
