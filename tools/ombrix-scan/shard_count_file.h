#pragma once
// The shard count of a job run as an array of tasks, fixed in a file of its output folder by the
// first task that starts: the array's later tasks, and every array that runs some of them again
// (whose own task count counts only those), then split the job the same way.

#include <filesystem>
#include <nlohmann/json.hpp>

#include "shard.h"

namespace ombrix::scan_tool {

// The shard of this task (--shard auto) of the job `job` (its job_json): of the count in `file`
// when there is one, else of the count resolve_shard finds, which is then fixed in `file`.
// Throws InputRefused for a file of another job, or a --shards N that differs from the file's;
// FileError for a file that cannot be read or made.
Shard shard_with_count_file(const ShardChoice& choice, const EnvLookup& env,
                            const std::filesystem::path& file, const nlohmann::json& job);

}  // namespace ombrix::scan_tool
