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
        throw InputRefused(fmt::format("{} must be a whole number, not \"{}\"", name, text.value_or("")));
    }
    return *value;
}

bool in_slurm_array(const EnvLookup& env) {
    return env("SLURM_ARRAY_TASK_ID") && env("SLURM_ARRAY_TASK_COUNT");
}

}  // namespace

ShardChoice parse_shard(const std::string& text) {
    if (text == "auto") return {};
    const std::size_t slash = text.find('/');
    const auto index = whole_number(text.substr(0, slash));
    const auto count = slash == std::string::npos ? std::nullopt : whole_number(text.substr(slash + 1));
    if (!index || !count) throw UsageError("--shard takes I/N (I from 0 to N-1) or auto");
    if (*count == 0) throw UsageError("the shard count must be at least 1");
    if (*index >= *count) {
        throw UsageError(fmt::format("the shard {} is not below the shard count {}: number the shards from 0",
                                     *index, *count));
    }
    return {Shard{*index, *count}, std::nullopt};
}

TaskIndex task_index(const EnvLookup& env) {
    if (in_slurm_array(env)) return {variable(env, "SLURM_ARRAY_TASK_ID"), "SLURM_ARRAY_TASK_ID"};
    if (env("JOB_COMPLETION_INDEX")) return {variable(env, "JOB_COMPLETION_INDEX"), "JOB_COMPLETION_INDEX"};
    throw InputRefused(
        "--shard auto runs in a Slurm array task (SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT) "
        "or a Kubernetes indexed job (JOB_COMPLETION_INDEX, with --shards N), and none of these "
        "is set");
}

Shard task_shard(const TaskIndex& index, std::uint32_t count, const std::string& count_text) {
    if (count == 0) throw InputRefused(fmt::format("{} must be at least 1", count_text));
    if (index.value >= count) {
        throw InputRefused(fmt::format("{} {} is not below {}: number the tasks from 0", index.variable,
                                       index.value, count_text));
    }
    return {index.value, count};
}

Shard resolve_shard(const ShardChoice& choice, const EnvLookup& env) {
    if (choice.fixed) return *choice.fixed;
    const TaskIndex index = task_index(env);
    if (choice.count) return task_shard(index, *choice.count, fmt::format("--shards {}", *choice.count));
    if (!in_slurm_array(env)) throw InputRefused("JOB_COMPLETION_INDEX needs --shards N beside --shard auto");
    const std::uint32_t count = variable(env, "SLURM_ARRAY_TASK_COUNT");
    if (index.value < count || count == 0) {
        return task_shard(index, count, fmt::format("SLURM_ARRAY_TASK_COUNT {}", count));
    }
    // An array that runs again only some of a job's tasks counts just those.
    throw InputRefused(fmt::format(
        "SLURM_ARRAY_TASK_ID {} is not below SLURM_ARRAY_TASK_COUNT {}: an array that runs only "
        "some of a job's tasks needs the job's shard count, --shards N",
        index.value, count));
}

SeedRange shard_seeds(std::uint32_t first, std::uint32_t last, const Shard& shard) {
    const std::uint64_t seeds = std::uint64_t{last} - first + 1;
    if (seeds < shard.count) {
        throw InputRefused(fmt::format("the job has {} seeds, fewer than its {} shards", seeds, shard.count));
    }
    const auto start = [&](std::uint64_t index) { return first + seeds * index / shard.count; };
    return {static_cast<std::uint32_t>(start(shard.index)),
            static_cast<std::uint32_t>(start(shard.index + 1) - 1)};
}

}  // namespace ombrix::scan_tool
