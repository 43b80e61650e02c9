#pragma once
// The outcome of scanning one shard of a job: its ranked candidates (not yet re-scored), the
// processing time and the devices that did the work. A merge of every shard is again a part,
// shard 0 of 1, which `submit` sends. The file carries a checksum of its content.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "compute/search.h"
#include "job_file.h"
#include "shard.h"

namespace ombrix::scan_tool {

struct Part {
    nlohmann::json job;  // job_json of the job it belongs to
    Shard shard;
    SeedRange seeds;
    bool complete = false;  // false: stopped before the end, and `lists` is empty
    std::uint64_t processing_ms = 0;
    std::vector<nlohmann::json> devices;  // device objects as a submission names them
    std::vector<std::vector<compute::Candidate>> lists;
};

// With its checksum.
nlohmann::json part_json(const Part& part);

// Throws FileError naming the file for a part that is damaged, edited, of an older version, or
// holds what its shard cannot: seeds outside the shard, offsets beyond the job's, more
// candidates than the job keeps, or more processing time than its pairs could take.
Part read_part_file(const std::filesystem::path& file);

// To a file, a device or "-" (standard output). Throws FileError naming the file.
void write_part_file(const std::filesystem::path& file, const Part& part);

}  // namespace ombrix::scan_tool
