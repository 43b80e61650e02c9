/*
 * Turns interrupted searches and unsent results into files of one folder and back. A file's name
 * holds its kind, a hash of the owner and, for results, a set name. The owner is written inside as
 * well, and the loaders compare it, since two owners may share a hash. A file that proves unusable
 * is moved aside and reported as KeptFileError; load_search passes that on, while load_unsent and
 * take_over_former turn it into text for the page. Unsent sets have their own JSON form here, and
 * restore points go through the checkpoint module with the owner and request in their context.
 */
#include "jobs/kept_work.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>

#include "checkpoint/durable_file.h"
#include "compute/search_ledger.h"
#include "config/config_dir.h"
#include "jobs/request_json.h"

namespace ombrix::jobs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kUnsentFormat = 1;

// The owner never goes into a file name as it is: the name is a hash, the owner is inside.
std::string name_for(std::string_view kind, const std::string& owner) {
    // 64-bit FNV-1a, written out because the names must come out the same in every run and build,
    // which std::hash does not promise. A change here would leave the files already kept unfound.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : owner) {
        // Through unsigned char, since a plain char may be negative for bytes above 127 and would
        // then flip the upper bits of the hash too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return fmt::format("{}-{:016x}", kind, hash);
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Sets sort by age in their names: the second written and the nanosecond in it, since one job
// can follow another within a second, then a random part. A name of an earlier version, the
// second alone, still sorts before every later name of its second.
std::string new_set_name() {
    const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_1970);
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970 - seconds);
    std::random_device random;
    // Zero padding makes text order the same as time order: second 1700000000 and nanosecond 5
    // give "001700000000000000005-" and eight hex digits.
    return fmt::format("{:012}{:09}-{:08x}", seconds.count(), nanoseconds.count(),
                       static_cast<std::uint32_t>(random()));
}

// Does not return, so callers need no value after it. The exception is thrown whether or not the
// move worked; its text tells which.
[[noreturn]] void moved_aside(const fs::path& file, const std::string& problem) {
    std::string sentence = problem;
    try {
        const fs::path aside = checkpoint::move_aside(file);
        sentence += fmt::format(" It was moved aside to {}.", aside.string());
    } catch (const fs::filesystem_error& error) {
        sentence += fmt::format(" It could not be moved aside: {}.", error.code().message());
    }
    throw KeptFileError(sentence);
}

bool forget(const fs::path& file, std::string_view what) {
    std::error_code error;
    fs::remove(file, error);
    // Removing a file that is not there sets no error, so it counts as gone and answers true.
    if (!error) return true;
    spdlog::warn("The {} {} cannot be removed: {}", what, file.string(), error.message());
    return false;
}

// Something, a link included, stands where a kept file goes.
bool stands(const fs::path& file) {
    std::error_code error;
    // The link itself is looked at, not its target, so a dangling link counts. So does a path
    // whose status cannot be read, as its type is then not not_found; the loader that follows
    // reports the trouble instead of taking the file as absent.
    return fs::symlink_status(file, error).type() != fs::file_type::not_found;
}

std::string unsent_text(const UnsentResults& unsent) {
    const json document{{"format", kUnsentFormat},
                        {"owner", unsent.owner},
                        {"request", request_json(unsent.request)},
                        {"game_name", unsent.game_name},
                        {"payload", unsent.payload},
                        {"count", unsent.count},
                        {"saved_at", unsent.saved_at == 0 ? now_seconds() : unsent.saved_at},
                        {"sending", unsent.sending}};
    // With `replace`, text that is not valid UTF-8 gets a substitute character; the default
    // handler would throw and nothing would be kept.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Answers a set with every field but `set`, which stands only in the file's name and is left to
// the caller.
UnsentResults read_unsent(const fs::path& file) {
    std::string text;
    try {
        text = checkpoint::read_whole(file);
    } catch (const fs::filesystem_error& error) {
        moved_aside(file, fmt::format("The unsent results {} cannot be read: {}.", file.string(),
                                      error.code().message()));
    }
    UnsentResults unsent;
    try {
        const json document = json::parse(text);
        if (document.at("format").get<int>() != kUnsentFormat) {
            moved_aside(file, fmt::format("The unsent results {} were written by another "
                                          "version of Ombrix.",
                                          file.string()));
        }
        unsent.owner = document.at("owner").get<std::string>();
        unsent.request = request_from_json(document.at("request"));
        unsent.game_name = document.at("game_name").get<std::string>();
        unsent.payload = document.at("payload").get<std::string>();
        unsent.count = document.at("count").get<std::uint64_t>();
        unsent.saved_at = document.at("saved_at").get<std::int64_t>();
        // Files of earlier versions were never written while a send was under way.
        unsent.sending = document.value("sending", false);
    } catch (const KeptFileError&) {
        // The format check above throws from inside this try. Without the rethrow, the next
        // handler would try to move the file aside a second time and call it damaged.
        throw;
    } catch (const std::exception&) {
        moved_aside(file, fmt::format("The file of unsent results {} is damaged.", file.string()));
    }
    return unsent;
}

}  // namespace

// With number 42 and an e-mail the answer is {"account 42", the e-mail}; without a number, the
// e-mail becomes the key and `former` stays empty. The name stands in when the e-mail is missing
// or empty, and with neither the text is empty.
KeptOwner owner_of(const api::User& user) {
    std::string mail = user.email && !user.email->empty() ? *user.email : user.name.value_or("");
    if (!user.id) return {std::move(mail), {}};
    return {fmt::format("account {}", *user.id), std::move(mail)};
}

std::string context_text(const SearchContext& context) {
    return json{{"owner", context.owner},
                {"request", request_json(context.request)},
                {"game_name", context.game_name}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

KeptWork::KeptWork(fs::path folder) : folder_(std::move(folder)) {}

bool KeptWork::claim() {
    prepare();
    // The lock file lies in the folder, so prepare has to come first.
    lock_ = config::FileLock::try_take(folder_ / ".lock");
    if (!lock_) return false;
    // Only under the lock: before it, a temporary file could be one that another process is still
    // writing.
    config::remove_stale_temporaries(folder_);
    return true;
}

void KeptWork::prepare() const { config::create_private_directory(folder_); }

fs::path KeptWork::search_file(const std::string& owner) const {
    return folder_ / name_for("search", owner);
}

fs::path KeptWork::unsent_file(const std::string& owner, const std::string& set) const {
    return folder_ / (name_for("unsent", owner) + "-" + set);
}

std::optional<KeptSearch> KeptWork::load_search(const std::string& owner) const {
    const fs::path file = search_file(owner);
    if (!stands(file)) return std::nullopt;
    KeptSearch kept;
    try {
        // Two stages: the checkpoint module checks the file itself, then the block below checks
        // that the context and the state make a search that can go on. A failure in either moves
        // the file aside.
        kept.checkpoint = checkpoint::load(file);
        kept.checkpoint.processing_seconds = checkpoint::processing_seconds(file, kept.checkpoint);
    } catch (const checkpoint::CheckpointError& error) {
        moved_aside(file, error.what());
    }
    try {
        const json context = json::parse(kept.checkpoint.context);
        kept.context.owner = context.at("owner").get<std::string>();
        kept.context.request = request_from_json(context.at("request"));
        kept.context.game_name = context.at("game_name").get<std::string>();
        compute::validate(kept.checkpoint.spec);
        // Built only for what its constructor throws when the state does not fit the spec; the
        // ledger itself is dropped.
        const compute::SearchLedger check(kept.checkpoint.spec, kept.checkpoint.state);
    } catch (const std::exception&) {
        moved_aside(file, fmt::format("The restore point {} is damaged.", file.string()));
    }
    // Another account whose name hashes alike: not this account's search.
    if (kept.context.owner != owner) return std::nullopt;
    return kept;
}

std::vector<UnsentResults> KeptWork::load_unsent(const std::string& owner,
                                                 std::vector<std::string>& problems) const {
    std::vector<std::pair<std::string, fs::path>> files;
    // The closing dash keeps out the single file without a set name that take_over_former looks
    // for.
    const std::string prefix = name_for("unsent", owner) + "-";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.find(".damaged-") == std::string::npos) {
            files.emplace_back(name.substr(prefix.size()), entry.path());
        }
    }
    // The set name is compared first, and it begins with the time, so this gives oldest first.
    std::sort(files.begin(), files.end());
    std::vector<UnsentResults> sets;
    for (const auto& [set, file] : files) {
        try {
            UnsentResults unsent = read_unsent(file);
            // Passed over without a problem text, and the file stays where it is: another owner
            // with the same hash, or a set with nothing to post.
            if (unsent.owner != owner || unsent.payload.empty()) continue;
            // Carried along so that a later save_unsent or forget_unsent reaches this same file.
            unsent.set = set;
            sets.push_back(std::move(unsent));
        } catch (const KeptFileError& damaged) {
            spdlog::error("{}", damaged.what());
            problems.emplace_back(damaged.what());
        }
    }
    return sets;
}

void KeptWork::save_unsent(UnsentResults& unsent) const {
    prepare();
    // Name and time are filled into the caller's set before the write, so a save after a failure,
    // or a second save, goes to the same file and keeps the first time.
    if (unsent.set.empty()) unsent.set = new_set_name();
    if (unsent.saved_at == 0) unsent.saved_at = now_seconds();
    checkpoint::write_durably(unsent_file(unsent.owner, unsent.set), unsent_text(unsent));
}

// In both moves the copy under the new key is written before the old file is removed, so a crash
// between the two leaves both files rather than neither.
std::string KeptWork::take_over_former(const KeptOwner& owner) const {
    try {
        const fs::path old_search = search_file(owner.former);
        // A search already filed under the key wins; the one under the former name is then left
        // untouched.
        if (!owner.former.empty() && owner.former != owner.key && stands(old_search) &&
            !stands(search_file(owner.key))) {
            if (auto search = load_search(owner.former)) {
                search->context.owner = owner.key;
                // The owner has to change in the context text too, since load_search compares that
                // text with the account it is asked for.
                search->checkpoint.context = context_text(search->context);
                checkpoint::save(search_file(owner.key), search->checkpoint);
                forget(old_search, "restore point");
                forget(checkpoint::time_file(old_search), "time file");
                spdlog::info("The interrupted search is now filed under the account's number");
            }
        }
        // Earlier versions kept one file of unsent results per account, under either name.
        for (const std::string& name : {owner.former, owner.key}) {
            const fs::path old_unsent = folder_ / name_for("unsent", name);
            if (name.empty() || !stands(old_unsent)) continue;
            UnsentResults unsent = read_unsent(old_unsent);
            if (unsent.owner != name) continue;
            unsent.owner = owner.key;
            // The set read from the old file has no name, so this gives it one, while its saved
            // time and its `sending` mark stay as they were.
            save_unsent(unsent);
            forget(old_unsent, "file of unsent results");
        }
    } catch (const KeptFileError& damaged) {
        spdlog::error("{}", damaged.what());
        return damaged.what();
    } catch (const fs::filesystem_error& error) {
        spdlog::warn("The kept work cannot be filed under its new name yet: {}", error.what());
        return fmt::format("The kept work cannot be filed under the account's number yet ({}).",
                           error.code().message());
    }
    return {};
}

bool KeptWork::forget_search(const std::string& owner) const {
    const fs::path file = search_file(owner);
    // A failure here is only logged; the answer speaks for the restore point alone.
    forget(checkpoint::time_file(file), "time file");
    return forget(file, "restore point");
}

bool KeptWork::forget_unsent(const std::string& owner, const std::string& set) const {
    return forget(unsent_file(owner, set), "file of unsent results");
}

}  // namespace ombrix::jobs
