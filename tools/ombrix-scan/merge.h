#pragma once
// Merges the parts of one job's shards into the part a single scan of the whole job would
// write. Pure, but for reading nothing: the parts come read.

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "part_file.h"

namespace ombrix::scan_tool {

struct NamedPart {
    std::filesystem::path file;
    Part part;
};

// Parts that cannot be merged; the text names the shards or files at fault.
class MergeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Every shard exactly once, each finished, all of one job. Processing times add up; devices
// are listed once each, in shard order.
Part merge_parts(const std::vector<NamedPart>& parts);

}  // namespace ombrix::scan_tool
