#pragma once
// The command line of the many-machine commands: job, scan's --job/--shard/--out, merge and
// submit. Pure; throws UsageError.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "option_walker.h"

namespace ombrix::scan_tool {

// "FIRST-LAST".
std::pair<std::uint32_t, std::uint32_t> seed_range(const std::string& text);

// Takes scan's option `name` when it is one of --job, --shard, --shards, --shards-file or
// --out; false when it is none of them.
bool parse_shard_option(const std::string& name, Options& options, ScanCommand& command);
// After the last option: checks and joins --shards and --shards-file with --shard auto.
void finish_shard_options(ScanCommand& command);

JobCommand parse_job(const std::vector<std::string>& args);
MergeCommand parse_merge(const std::vector<std::string>& args);
SubmitCommand parse_submit(const std::vector<std::string>& args);

std::string shard_usage();

}  // namespace ombrix::scan_tool
