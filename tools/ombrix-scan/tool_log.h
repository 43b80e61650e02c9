#pragma once
// The app's log lines (device checks, site repeats) on standard error, leaving standard output
// to the results. Call once, first.

namespace ombrix::scan_tool {

void log_to_standard_error();

}  // namespace ombrix::scan_tool
