#pragma once
// A job as a file: the search and, for a job made from the site, what its submission names.
// Parts and merged results carry the same object, which tells whether they belong together.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "compute/job_spec.h"
#include "jobs/records.h"

namespace ombrix::scan_tool {

struct Job {
    compute::JobSpec spec;
    std::optional<jobs::StartRequest> request;  // empty for a job given by flags: nothing to send
    std::string game_name;
};

nlohmann::json job_json(const Job& job);

// `reader_file` names the file the object came from in errors. Throws FileError, also for a
// spec that would not pass validation.
Job job_from_json(const nlohmann::json& object, const std::filesystem::path& reader_file);

Job read_job_file(const std::filesystem::path& file);
// To a file, a device or "-" (standard output). Throws FileError naming the file.
void write_job_file(const std::filesystem::path& file, const Job& job);

}  // namespace ombrix::scan_tool
