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
    std::optional<std::uint32_t> count;  // --shards N, for an indexed job that names only I
};

// Throws UsageError for anything but "auto" or I/N with I < N.
ShardChoice parse_shard(const std::string& text);

// Answers an environment variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The shard of a Slurm array task (SLURM_ARRAY_TASK_ID of SLURM_ARRAY_TASK_COUNT) or of a
// Kubernetes indexed job (JOB_COMPLETION_INDEX of --shards). Throws UsageError naming what is
// missing or out of range.
Shard resolve_shard(const ShardChoice& choice, const EnvLookup& env);

struct SeedRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// The shard's seeds: consecutive, as equal as they can be, together exactly first…last.
// Throws UsageError when there are fewer seeds than shards.
SeedRange shard_seeds(std::uint32_t first, std::uint32_t last, const Shard& shard);

}  // namespace ombrix::scan_tool
