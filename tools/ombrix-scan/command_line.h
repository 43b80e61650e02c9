#pragma once
// The command line of ombrix-scan, parsed into one typed command. Pure.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "compute/job_spec.h"
#include "jobs/records.h"
#include "shard.h"

namespace ombrix::scan_tool {

struct GenerateCommand {
    std::uint32_t seed = 0;
    std::uint64_t offset = 0;
    std::uint32_t range = 0;
    std::uint32_t count = 0;
};

struct ScanCommand {
    compute::JobSpec spec;
    unsigned threads = 0;              // 0: every hardware thread
    std::string checkpoint;            // the restore point's file; empty: none
    double checkpoint_seconds = 60.0;  // the most time between two saves
    std::optional<std::string> job_file;  // --job: the spec comes from this file
    std::optional<ShardChoice> shard;
    std::optional<std::uint32_t> shards;  // --shards N, beside --shard auto
    // --shards-file: where the job's shard count is fixed by the first task that starts
    std::optional<std::string> shards_file;
    std::optional<std::string> out;  // the part file; without it the part goes to standard output

    // Scans that write a part rather than printing re-scored lists.
    bool writes_part() const { return job_file || shard || out; }
};

// Asks the site for a job's drawings and writes the job file.
struct JobCommand {
    jobs::StartRequest request;
    std::string token;  // empty: OMBRIX_TOKEN, then the saved token
    std::string out;
};

struct MergeCommand {
    std::vector<std::string> parts;
    std::string out;
};

struct SubmitCommand {
    std::string file;   // a merged part, or the part of a single scan of the whole job
    std::string token;  // empty: OMBRIX_TOKEN, then the saved token
    bool again = false;  // send even though the record beside the file says it was sent
};

struct BenchCommand {
    unsigned threads = 0;
    double seconds = 3.0;
    bool scalar = false;  // keep to the scalar scan, for comparing it with the vector lanes
    bool gpu = false;     // measure the GPUs instead
};

// --help, -h or help: the usage on standard output.
struct HelpCommand {};

using Command = std::variant<GenerateCommand, ScanCommand, BenchCommand, JobCommand,
                             MergeCommand, SubmitCommand, HelpCommand>;

// Input that cannot be used (exit code 2); its text is the line to show.
class InputRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A command line of the wrong form, shown with the usage.
class UsageError : public InputRefused {
  public:
    using InputRefused::InputRefused;
};

// Throws UsageError for anything malformed. A scan's job is not validated here.
Command parse_command_line(const std::vector<std::string>& args);

// The usage lines, each ending in "\n".
std::string usage();

}  // namespace ombrix::scan_tool
