#pragma once
// The site's accounts, keyed by access token. Thread-safe: handlers read accounts while the
// control API changes them.

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombrix::sim {

struct Account {
    int status = 200;  // what the site answers for this token; 401 for a revoked one
    std::int64_t id = 0;  // named in /user when above 0
    std::string token_status = "active";
    std::optional<std::string> tier;
    std::optional<std::string> name;
    std::optional<std::string> email;
    bool update_required = false;
    std::optional<std::string> minimum_version;
    std::optional<std::string> update_message;
    std::string update_url;  // the site's download page unless changed
};

// True when the token is active and the tier is one the program knows.
bool has_membership(const Account& account);

// The /user document of an account.
nlohmann::json user_document(const Account& account);

// The demo token of a label: "om_" and the SHA-256 of the label in hex, the same on every run.
std::string demo_token(const std::string& label);

class Accounts {
  public:
    // Starts with the demo accounts. Every account names `download_page` as where to get the
    // program, as the site does, unless a change gives it another.
    explicit Accounts(std::string download_page);

    // The demo accounts' labels and tokens, in a fixed order.
    const std::vector<std::pair<std::string, std::string>>& demo_tokens() const {
        return demo_tokens_;
    }

    std::optional<Account> find(const std::string& token) const;

    // Creates or changes the account of `change["token"]` with the members given; members
    // absent keep their value. Throws std::invalid_argument with the reason for a bad change.
    void apply(const nlohmann::json& change);

    void reset();

  private:
    mutable std::mutex mutex_;
    std::string download_page_;
    std::vector<std::pair<std::string, std::string>> demo_tokens_;
    std::map<std::string, Account> accounts_;
};

}  // namespace ombrix::sim
