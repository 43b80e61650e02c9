#pragma once
// A one-line progress display on standard error (percent, pairs per second, time left),
// redrawn in place at most four times a second on a terminal, else written as a new line once
// a minute.
// Not thread-safe: the search calls it under its own lock.

#include <chrono>
#include <cstdint>

namespace ombrix::scan_tool {

class ProgressLine {
  public:
    ProgressLine();
    ~ProgressLine();  // clears the line it drew
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(std::uint64_t done, std::uint64_t total);

  private:
    bool terminal_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace ombrix::scan_tool
