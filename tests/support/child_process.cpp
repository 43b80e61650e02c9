/*
 * Starts a program with posix_spawn and gathers its stdout and stderr into two strings through one
 * pipe each. The waiting methods loop over short calls to drain, so the pipes keep emptying while
 * a deadline is checked and a talkative child does not block on a full pipe. A positive pid_ means
 * a child not yet reaped; wait sets it to -1, after which signal and the destructor leave that
 * number alone, as the system may reuse it.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ombrix::testing {
namespace {

// Lays options.env over this process's own environment. The map keeps one entry per name, so an
// override replaces the inherited value instead of standing beside it.
std::vector<std::string> child_environment(const ChildOptions& options) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        const auto equals = text.find('=');
        // Splits at the first '=' only: "A=b=c" becomes A with the value "b=c".
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
    return result;
}

// The result points into the buffers of `texts`, which must stay alive and unchanged until the
// spawn returns. The final null marks the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the pipe ends themselves out of the child; the copies made by dup2 below
    // lack the flag and survive as its stdout and stderr.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // The child starts with no signal blocked, whatever the test thread has blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    auto args = options.args;
    auto env = child_environment(options);
    auto argv = pointers(args);
    auto envp = pointers(env);
    // posix_spawn does not search PATH, so the first argument has to be a usable path. It returns
    // the error number, which strerror gets below.
    const int result = posix_spawn(&pid_, args.front().c_str(), &actions, &attributes, argv.data(),
                                   envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // With the write ends closed here, a read can see end of file once the child's side is closed.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (result != 0) {
        // The destructor does not run when a constructor throws, so the read ends are closed here.
        close(out_fd_);
        close(err_fd_);
        throw std::runtime_error("cannot start " + args.front() + ": " + std::strerror(result));
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

void ChildProcess::signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
}

bool ChildProcess::drain(int timeout_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0) return false;
    bool got_data = false;
    char buffer[4096];
    for (auto& fd : fds) {
        // A hangup can arrive with data still in the pipe, so it is read too; at the real end read
        // gives 0 and nothing is added.
        if ((fd.revents & (POLLIN | POLLHUP)) == 0) continue;
        const ssize_t count = read(fd.fd, buffer, sizeof buffer);
        if (count > 0) {
            (fd.fd == out_fd_ ? out_ : err_).append(buffer, static_cast<std::size_t>(count));
            got_data = true;
        }
    }
    return got_data;
}

bool ChildProcess::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_.find(text) == std::string::npos && err_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        drain(20);
    }
    return true;
}

bool ChildProcess::wait_for_handler(int number, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string status_path = "/proc/" + std::to_string(pid_) + "/status";
    // Signal n is bit n-1 of the mask: SIGTERM, 15, gives 1 << 14, or 4000 in the hexadecimal of
    // the status file.
    const unsigned long long bit = 1ULL << (number - 1);
    for (;;) {
        std::ifstream status(status_path);
        for (std::string line; std::getline(status, line);) {
            const bool caught_mask = line.rfind("SigCgt:", 0) == 0;
            if (caught_mask && (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        drain(10);
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // The child is gone: whatever it wrote is in the pipes now.
            while (drain(0)) {
            }
            // An exit code passes through, while death by signal follows the shell's convention:
            // SIGKILL, 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        drain(10);
    }
    // Reached when there is no child left to wait for, so a second call after a successful one
    // answers nothing.
    return std::nullopt;
}

RunResult run_to_end(const ChildOptions& options, std::chrono::milliseconds timeout) {
    ChildProcess child(options);
    const auto code = child.wait(timeout);
    // A timeout gives code -1 with the output so far; the child is killed when it goes out of
    // scope.
    return {code.value_or(-1), child.out(), child.err()};
}

}  // namespace ombrix::testing
