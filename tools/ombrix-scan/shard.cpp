/*
 * Turns the text of --shard, or a scheduler's variables, into a shard, and a shard into its range
 * of seeds. parse_shard reads the option, resolve_shard fills in what was left to the environment,
 * and shard_seeds cuts the range. Written and scheduled shards pass the same check, index below
 * count, and shard_seeds relies on it.
 */
#include "shard.h"

#include <fmt/format.h>

#include <charconv>

#include "command_line.h"

namespace ombrix::scan_tool {
namespace {

std::optional<std::uint32_t> whole_number(const std::string& text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The stop test refuses trailing text such as "4x"; a number too big for 32 bits, such as
    // 4294967296, comes back as an error. from_chars takes no leading space or plus sign.
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::uint32_t variable(const EnvLookup& env, const char* name) {
    const auto text = env(name);
    const auto value = text ? whole_number(*text) : std::nullopt;
    if (!value) {
        throw UsageError(fmt::format("{} must be a whole number, not \"{}\"", name, text.value_or("")));
    }
    return *value;
}

Shard checked(Shard shard, const char* index_name, const char* count_name) {
    if (shard.count == 0) throw UsageError(fmt::format("{} must be at least 1", count_name));
    if (shard.index >= shard.count) {
        throw UsageError(fmt::format("{} {} is not below {} {}: number the tasks from 0",
                                     index_name, shard.index, count_name, shard.count));
    }
    return shard;
}

}  // namespace

ShardChoice parse_shard(const std::string& text) {
    if (text == "auto") return {};
    const std::size_t slash = text.find('/');
    // Without a slash this reads the whole text, but the missing count then gets it refused.
    const auto index = whole_number(text.substr(0, slash));
    const auto count = slash == std::string::npos ? std::nullopt : whole_number(text.substr(slash + 1));
    if (!index || !count) throw UsageError("--shard takes I/N (I from 0 to N-1) or auto");
    return {checked({*index, *count}, "the shard", "the shard count"), std::nullopt};
}

Shard resolve_shard(const ShardChoice& choice, const EnvLookup& env) {
    if (choice.fixed) return *choice.fixed;
    // Both variables must be set for this branch, and it wins over JOB_COMPLETION_INDEX.
    if (env("SLURM_ARRAY_TASK_ID") && env("SLURM_ARRAY_TASK_COUNT")) {
        return checked({variable(env, "SLURM_ARRAY_TASK_ID"), variable(env, "SLURM_ARRAY_TASK_COUNT")},
                       "SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT");
    }
    if (env("JOB_COMPLETION_INDEX")) {
        if (!choice.count) throw UsageError("JOB_COMPLETION_INDEX needs --shards N beside --shard auto");
        return checked({variable(env, "JOB_COMPLETION_INDEX"), *choice.count}, "JOB_COMPLETION_INDEX",
                       "--shards");
    }
    throw UsageError(
        "--shard auto runs in a Slurm array task (SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT) "
        "or a Kubernetes indexed job (JOB_COMPLETION_INDEX, with --shards N), and none of these "
        "is set");
}

SeedRange shard_seeds(std::uint32_t first, std::uint32_t last, const Shard& shard) {
    const std::uint64_t seeds = std::uint64_t{last} - first + 1;
    if (seeds < shard.count) {
        throw UsageError(fmt::format("the job has {} seeds, fewer than its {} shards", seeds, shard.count));
    }
    // Needs first <= last. Seeds 1 to 10 in 3 shards start at 1, 4 and 7, giving 1-3, 4-6 and
    // 7-10: a shard ends just below the next one's start, so no seed is skipped or searched twice.
    // The product is formed in 64 bits, before the division.
    const auto start = [&](std::uint64_t index) { return first + seeds * index / shard.count; };
    return {static_cast<std::uint32_t>(start(shard.index)),
            static_cast<std::uint32_t>(start(shard.index + 1) - 1)};
}

}  // namespace ombrix::scan_tool
