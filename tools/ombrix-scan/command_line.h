#pragma once
// The command line of ombrix-scan, parsed into one typed command. Pure.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "compute/job_spec.h"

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
};

struct BenchCommand {
    unsigned threads = 0;
    double seconds = 3.0;
    bool scalar = false;  // keep to the scalar scan, for comparing it with the vector lanes
};

using Command = std::variant<GenerateCommand, ScanCommand, BenchCommand>;

// Bad input that is not a job's own refusal; its text is the line to show.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError for anything malformed. A scan's job is not validated here.
Command parse_command_line(const std::vector<std::string>& args);

// The usage lines, each ending in "\n".
std::string usage();

}  // namespace ombrix::scan_tool
