#include "accounts.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <utility>

namespace ombrix::sim {
namespace {

using nlohmann::json;

json optional_text(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

Account demo_account(const std::string& label) {
    Account account;
    if (label == "revoked") {
        account.status = 401;
        return account;
    }
    if (label == "inactive" || label == "invalid") {
        account.token_status = label;
        return account;
    }
    // "closed": the token is fine but the membership has ended.
    account.tier = label == "closed" ? "inactive" : label;
    struct Person {
        std::int64_t id;
        std::string name;
        std::string email;
    };
    static const std::map<std::string, Person> people = {
        {"free", {1001, "Fern Abbott", "fern.abbott@example.com"}},
        {"premium", {1002, "Priya Menon", "priya.menon@example.com"}},
        {"premium_plus", {1003, "Pablo Ortega", "pablo.ortega@example.com"}},
        {"closed", {1004, "Clara Brandt", "clara.brandt@example.com"}},
    };
    const Person& person = people.at(label);
    account.id = person.id;
    account.name = person.name;
    account.email = person.email;
    return account;
}

// Tells three cases apart: an absent key keeps the current value, null clears it, and a string
// replaces it.
std::optional<std::string> read_optional_text(const json& change, const char* key,
                                              const std::optional<std::string>& current) {
    if (!change.contains(key)) return current;
    const json& value = change.at(key);
    if (value.is_null()) return std::nullopt;
    if (!value.is_string())
        throw std::invalid_argument(std::string(key) + " must be a string or null");
    return value.get<std::string>();
}

}  // namespace

// A missing tier reads as empty text and matches none of the three. The HTTP status plays no part:
// a revoked account fails here because it has no tier.
bool has_membership(const Account& account) {
    const std::string tier = account.tier.value_or("");
    return account.token_status == "active" &&
           (tier == "free" || tier == "premium" || tier == "premium_plus");
}

json user_document(const Account& account) {
    json document{{"token_status", account.token_status},
                  {"tier", optional_text(account.tier)},
                  {"name", optional_text(account.name)},
                  {"email", optional_text(account.email)},
                  {"update_required", account.update_required},
                  {"minimum_version", optional_text(account.minimum_version)},
                  {"update_message", optional_text(account.update_message)},
                  {"update_url", account.update_url}};
    if (account.id > 0) document["id"] = account.id;
    return document;
}

std::string demo_token(const std::string& label) {
    // The fixed words are hashed together with the label, so changing them changes every demo
    // token.
    const std::string input = "varnley-sim demo account " + label;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("cannot compute a SHA-256 digest");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token = "om_";
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: the byte 0xa3 becomes "a3". The 32 bytes give 64 digits, so a token is
        // 67 characters long.
        token += kHex[digest[i] >> 4];
        token += kHex[digest[i] & 0x0f];
    }
    return token;
}

Accounts::Accounts(std::string download_page) : download_page_(std::move(download_page)) {
    for (const char* label :
         {"free", "premium", "premium_plus", "inactive", "revoked", "closed", "invalid"}) {
        demo_tokens_.emplace_back(label, demo_token(label));
    }
    reset();
}

std::optional<Account> Accounts::find(const std::string& token) const {
    std::lock_guard lock(mutex_);
    const auto found = accounts_.find(token);
    if (found == accounts_.end()) return std::nullopt;
    // Returns a copy, which the caller can read without the lock while apply or reset changes the
    // map.
    return found->second;
}

// All changes go into a local copy that is stored in the last line, so a bad member leaves the map
// as it was: a valid tier beside a status of 700 changes nothing.
void Accounts::apply(const json& change) {
    if (!change.is_object()) throw std::invalid_argument("the account change must be an object");
    if (!change.contains("token") || !change.at("token").is_string() ||
        change.at("token").get<std::string>().empty()) {
        throw std::invalid_argument("token must be a non-empty string");
    }
    const auto token = change.at("token").get<std::string>();
    std::lock_guard lock(mutex_);
    Account account;
    account.update_url = download_page_;
    // An existing account replaces the fresh one whole, including the download page set just
    // above, so an address given earlier is kept.
    if (accounts_.contains(token)) account = accounts_.at(token);
    if (change.contains("status")) {
        const json& status = change.at("status");
        if (!status.is_number_integer() || status.get<int>() < 100 || status.get<int>() > 599) {
            throw std::invalid_argument("status must be an HTTP status from 100 to 599");
        }
        account.status = status.get<int>();
    }
    if (change.contains("token_status")) {
        if (!change.at("token_status").is_string()) {
            throw std::invalid_argument("token_status must be a string");
        }
        account.token_status = change.at("token_status").get<std::string>();
    }
    if (change.contains("update_required")) {
        if (!change.at("update_required").is_boolean()) {
            throw std::invalid_argument("update_required must be true or false");
        }
        account.update_required = change.at("update_required").get<bool>();
    }
    if (change.contains("update_url")) {
        if (!change.at("update_url").is_string()) {
            throw std::invalid_argument("update_url must be a string");
        }
        account.update_url = change.at("update_url").get<std::string>();
    }
    account.tier = read_optional_text(change, "tier", account.tier);
    account.name = read_optional_text(change, "name", account.name);
    account.email = read_optional_text(change, "email", account.email);
    account.minimum_version =
        read_optional_text(change, "minimum_version", account.minimum_version);
    account.update_message = read_optional_text(change, "update_message", account.update_message);
    accounts_[token] = std::move(account);
}

// Drops accounts that apply created and undoes its changes to the demo ones. The lock is held
// throughout, so find never sees a half-filled map.
void Accounts::reset() {
    std::lock_guard lock(mutex_);
    accounts_.clear();
    for (const auto& [label, token] : demo_tokens_) {
        Account account = demo_account(label);
        account.update_url = download_page_;
        accounts_[token] = std::move(account);
    }
}

}  // namespace ombrix::sim
