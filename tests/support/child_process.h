#pragma once
// Runs a program of the build as a child process with captured output, for tests that treat
// the binary as a user would. The destructor kills and reaps a child still running.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::testing {

struct ChildOptions {
    std::vector<std::string> args;                        // program first
    std::map<std::string, std::optional<std::string>> env;  // nullopt removes a variable
};

class ChildProcess {
public:
    explicit ChildProcess(const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int number) const;
    // Waits for the exit and drains both streams; nothing when the child outlived `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Reads both streams until `text` appears in either or `timeout` passes.
    bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout);
    // Waits until the child catches `number` (a handler is installed), so a signal sent then
    // reaches the program's own handling however slowly the child started.
    bool wait_for_handler(int number, std::chrono::milliseconds timeout);

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    bool drain(int timeout_ms);  // true when it read anything

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};

// The exit code of a program run to completion with the given arguments.
struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};
RunResult run_to_end(const ChildOptions& options,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace ombrix::testing
