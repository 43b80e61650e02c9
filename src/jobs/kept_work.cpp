#include "jobs/kept_work.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <nlohmann/json.hpp>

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
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : owner) {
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

void forget(const fs::path& file, std::string_view what) {
    std::error_code error;
    fs::remove(file, error);
    if (error)
        spdlog::warn("The {} {} cannot be removed: {}", what, file.string(), error.message());
}

}  // namespace

std::string owner_of(const api::User& user) {
    if (user.email && !user.email->empty()) return *user.email;
    return user.name.value_or("");
}

std::string context_text(const SearchContext& context) {
    return json{{"owner", context.owner},
                {"request", request_json(context.request)},
                {"game_name", context.game_name}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

KeptWork::KeptWork(fs::path folder) : folder_(std::move(folder)) {}

void KeptWork::prepare() const { config::create_private_directory(folder_); }

fs::path KeptWork::search_file(const std::string& owner) const {
    return folder_ / name_for("search", owner);
}

fs::path KeptWork::unsent_file(const std::string& owner) const {
    return folder_ / name_for("unsent", owner);
}

std::optional<KeptSearch> KeptWork::load_search(const std::string& owner) const {
    const fs::path file = search_file(owner);
    std::error_code missing;
    if (!fs::exists(file, missing) && !missing) return std::nullopt;
    KeptSearch kept;
    try {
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
        const compute::SearchLedger check(kept.checkpoint.spec, kept.checkpoint.state);
    } catch (const std::exception&) {
        moved_aside(file, fmt::format("The restore point {} is damaged.", file.string()));
    }
    // Another account whose name hashes alike: not this account's search.
    if (kept.context.owner != owner) return std::nullopt;
    return kept;
}

void KeptWork::save_unsent(const UnsentResults& unsent) const {
    prepare();
    const json document{{"format", kUnsentFormat},
                        {"owner", unsent.owner},
                        {"request", request_json(unsent.request)},
                        {"game_name", unsent.game_name},
                        {"payload", unsent.payload},
                        {"count", unsent.count},
                        {"saved_at", unsent.saved_at == 0 ? now_seconds() : unsent.saved_at}};
    checkpoint::write_durably(unsent_file(unsent.owner),
                              document.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<UnsentResults> KeptWork::load_unsent(const std::string& owner) const {
    const fs::path file = unsent_file(owner);
    std::error_code missing;
    if (!fs::exists(file, missing) && !missing) return std::nullopt;
    std::string text;
    try {
        text = checkpoint::read_whole(file);
    } catch (const fs::filesystem_error& error) {
        throw KeptFileError(fmt::format("The unsent results {} cannot be read: {}.", file.string(),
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
    } catch (const KeptFileError&) {
        throw;
    } catch (const std::exception&) {
        moved_aside(file, fmt::format("The unsent results {} are damaged.", file.string()));
    }
    if (unsent.owner != owner || unsent.payload.empty()) return std::nullopt;
    return unsent;
}

void KeptWork::forget_search(const std::string& owner) const {
    forget(search_file(owner), "restore point");
}

void KeptWork::forget_unsent(const std::string& owner) const {
    forget(unsent_file(owner), "file of unsent results");
}

}  // namespace ombrix::jobs
