#pragma once
// The subcommands of ombrix-scan; each answers the process's exit code.

#include "command_line.h"

namespace ombrix::scan_tool {

inline constexpr int kExitBadInput = 2;
// submit: nothing new was stored, since the site already had every result (an earlier send).
inline constexpr int kExitAlreadyStored = 3;
inline constexpr int kExitInterrupted = 130;

int run_generate(const GenerateCommand& command);
int run_scan(const ScanCommand& command);
int run_bench(const BenchCommand& command);
int run_job_command(const JobCommand& command);
int run_part_scan(const ScanCommand& command);
int run_merge(const MergeCommand& command);
int run_submit(const SubmitCommand& command);

}  // namespace ombrix::scan_tool
