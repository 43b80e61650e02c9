#pragma once
// One of N equal parts of a job's seeds, as `--shard I/N` or a scheduler's array task names it.
// Pure functions.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ombrix::scan_tool {

struct Shard {
    std::uint32_t index = 0;  // from 0
    std::uint32_t count = 1;

    bool operator==(const Shard&) const = default;
};

// "--shard" as written: "I/N", or "auto" to ask the environment.
struct ShardChoice {
    std::optional<Shard> fixed;          // empty: auto
    std::optional<std::uint32_t> count;  // --shards N: the job's shard count, whatever the array
};

// Throws UsageError for anything but "auto" or I/N with I < N.
ShardChoice parse_shard(const std::string& text);

// Answers an environment variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// A task's number as its scheduler gives it, with the variable that gave it.
struct TaskIndex {
    std::uint32_t value = 0;
    const char* variable = "";
};

// SLURM_ARRAY_TASK_ID in a Slurm array task, else JOB_COMPLETION_INDEX in a Kubernetes indexed
// job. Throws InputRefused when neither is set or the number is not one.
TaskIndex task_index(const EnvLookup& env);

// The task's shard of `count`; `count_text` names the count in the refusal, e.g. "--shards 4".
// Throws InputRefused when the index is not below the count.
Shard task_shard(const TaskIndex& index, std::uint32_t count, const std::string& count_text);

// The shard of a task for --shard auto: of --shards N when given, else of the Slurm array's own
// task count (SLURM_ARRAY_TASK_COUNT), which only an array of every task of the job gets right.
// A Kubernetes indexed job needs --shards N. Throws InputRefused.
Shard resolve_shard(const ShardChoice& choice, const EnvLookup& env);

struct SeedRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;

    bool operator==(const SeedRange&) const = default;
};

// The shard's seeds: consecutive, as equal as they can be, together exactly first…last.
// Throws InputRefused when there are fewer seeds than shards.
SeedRange shard_seeds(std::uint32_t first, std::uint32_t last, const Shard& shard);

}  // namespace ombrix::scan_tool
