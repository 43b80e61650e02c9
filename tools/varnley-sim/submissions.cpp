/*
 * Keeps accepted submissions in memory and as numbered files, and judges each result on its own.
 * `store` sorts the results into fresh keys and rejected entries, builds the receipt, writes the
 * file and then updates memory. A single mutex covers the stored list, the known keys and the
 * files. Numbers run from 1 without gaps, which `clear` relies on to find the files.
 */
#include "submissions.h"

#include <limits>
#include <optional>

#include "atomic_file.h"

namespace ombrix::sim {
namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxOffset = 100'000'000;

std::optional<std::uint32_t> u32(const json& value) {
    // The comparison is made in 64 bits before narrowing; otherwise 4,294,967,296 would wrap to 0
    // and pass.
    if (!value.is_number_unsigned() ||
        value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

json account_summary(const Account& account) {
    // Taken from the same document that GET /user sends, so a record shows the account as the
    // client would see it.
    const json user = user_document(account);
    return {{"token_status", user["token_status"]},
            {"tier", user["tier"]},
            {"name", user["name"]},
            {"email", user["email"]}};
}

}  // namespace

SubmissionStore::SubmissionStore(std::filesystem::path directory)
    : directory_(std::move(directory)) {
    // Uses the member, because the parameter has already been moved from.
    std::filesystem::create_directories(directory_);
}

// Reads `known_` without locking, so the caller must hold `mutex_`.
json SubmissionStore::judge_results(const json& body, std::set<Key>& fresh) const {
    json rejected = json::array();
    const auto game_id = body.at("game_id").get<std::int64_t>();
    const auto algorithm = body.at("algorithm").get<std::string>();
    const auto scope = body.at("scope").get<std::string>();
    const json& results = body.at("results");
    for (std::size_t index = 0; index < results.size(); ++index) {
        const json& result = results[index];
        const auto seed = result.is_object() ? u32(result.value("seed", json())) : std::nullopt;
        const auto offset = result.is_object() ? u32(result.value("offset", json())) : std::nullopt;
        json entry{{"index", index}};
        if (seed) entry["seed"] = *seed;
        if (offset) entry["offset"] = *offset;
        if (!seed || !offset) {
            entry["reason"] = "seed and offset must be whole numbers from 0 to 4,294,967,295";
        } else if (*offset > kMaxOffset) {
            entry["reason"] = "offset is above 100,000,000";
        } else if (const Key key{game_id, algorithm, scope, *seed, *offset};
                   known_.contains(key) || !fresh.insert(key).second) {
            entry["reason"] = "already stored";
        } else {
            continue;
        }
        rejected.push_back(std::move(entry));
    }
    return rejected;
}

json SubmissionStore::store(const Account& account, const json& body) {
    std::lock_guard lock(mutex_);
    std::set<Key> fresh;
    json rejected = judge_results(body, fresh);
    const std::size_t number = stored_.size() + 1;
    // Must be built before the merge below, which moves the keys out of `fresh` and would leave
    // "saved" at 0.
    const json answer{
        {"ingest_id", number},
        {"stored_in", body.at("scope") == "public" ? "public_results" : "private_results"},
        {"received", body.at("results").size()},
        {"saved", fresh.size()},
        {"rejected", std::move(rejected)}};
    json record{{"number", number},
                {"account", account_summary(account)},
                {"body", body},
                {"answer", answer}};
    // Written before memory changes: if this throws, the keys stay unknown and the number is used
    // again by the next submission.
    write_file_atomically(directory_ / (std::to_string(number) + ".json"), record.dump(2) + "\n");
    known_.merge(fresh);
    stored_.push_back(std::move(record));
    return answer;
}

json SubmissionStore::list() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

void SubmissionStore::clear() {
    std::lock_guard lock(mutex_);
    for (std::size_t number = 1; number <= stored_.size(); ++number) {
        // The error code keeps a file that cannot be removed from throwing and leaving memory
        // uncleared.
        std::error_code ignored;
        std::filesystem::remove(directory_ / (std::to_string(number) + ".json"), ignored);
    }
    stored_ = json::array();
    known_.clear();
}

}  // namespace ombrix::sim
