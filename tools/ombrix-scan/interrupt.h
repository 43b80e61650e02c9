#pragma once
// Ctrl+C and SIGTERM as a flag that searches poll through their progress callbacks. Install once, first.

namespace ombrix::scan_tool {

void install_interrupt_flag();
bool interrupted();

}  // namespace ombrix::scan_tool
