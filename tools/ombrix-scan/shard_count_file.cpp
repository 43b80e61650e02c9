#include "shard_count_file.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <system_error>

#include "command_line.h"
#include "json_reading.h"
#include "output_file.h"

namespace ombrix::scan_tool {
namespace {

using nlohmann::json;

std::optional<std::uint32_t> recorded_count(const std::filesystem::path& file, const json& job) {
    std::error_code error;
    if (!std::filesystem::exists(file, error) && !error) return std::nullopt;
    const JsonReader reader(file, "shards");
    const json document = reader.load();
    if (reader.member(document, "job") != job) {
        throw InputRefused(fmt::format("{} fixes the shards of another job: give this job an output folder "
                                       "of its own",
                                       file.string()));
    }
    const std::uint32_t count = reader.uint32(document, "shards");
    if (count == 0) reader.fail("fixes a shard count of 0");
    return count;
}

std::string record_text(const json& job, std::uint32_t count) {
    const json document = {{"format", "ombrix-shards"}, {"version", 1}, {"job", job}, {"shards", count}};
    return document.dump() + "\n";
}

}  // namespace

Shard shard_with_count_file(const ShardChoice& choice, const EnvLookup& env,
                            const std::filesystem::path& file, const json& job) {
    std::optional<std::uint32_t> count = recorded_count(file, job);
    if (!count) {
        const Shard shard = resolve_shard(choice, env);
        if (create_once(file, record_text(job, shard.count))) {
            spdlog::info("The job's shard count, {}, is fixed in {} for every later task", shard.count,
                         file.string());
            return shard;
        }
        // Another task of the array fixed it first.
        count = recorded_count(file, job);
        if (!count) throw FileError(fmt::format("{} was made by another task and is gone again", file.string()));
    }
    if (choice.count && *choice.count != *count) {
        throw InputRefused(fmt::format("--shards {} is not the job's {} shards, fixed in {}: leave --shards out, "
                                       "or give this split an output folder of its own",
                                       *choice.count, *count, file.string()));
    }
    return task_shard(task_index(env), *count,
                      fmt::format("the job's {} shards, fixed in {}", *count, file.string()));
}

}  // namespace ombrix::scan_tool
