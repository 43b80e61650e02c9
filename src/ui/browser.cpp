/*
 * Hands an address to xdg-open in a child process and reports whether that child succeeded. The
 * spawn settings are gathered in one object first, and a failure there returns false before any
 * process exists. After a successful spawn the caller blocks until the child has been reaped.
 */
#include "ui/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

extern char** environ;

namespace ombrix::ui {
namespace {

// posix_spawn's C structures, released on every path.
class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool silence_output() {
        // Actions run in the order they were added: descriptor 1 must already be /dev/null when
        // descriptor 2 is duplicated from it.
        return posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY,
                                                0) == 0 &&
               posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO) == 0;
    }

    // This program blocks SIGINT and SIGTERM and ignores SIGPIPE; the browser that xdg-open
    // starts would inherit both and could not be stopped or would misbehave on closed pipes.
    bool restore_signals() {
        sigset_t none;
        sigset_t defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        // The flags make the spawn apply the stored mask and default set; without them both would
        // be ignored.
        return posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
               posix_spawnattr_setflags(&attributes_,
                                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
};

}  // namespace

bool open_in_browser(const std::string& url) {
    SpawnSetup setup;
    if (!setup.silence_output() || !setup.restore_signals()) return false;
    std::string program = "xdg-open";
    // The argument array needs writable characters, hence the local copies. The address travels as
    // one argument, with no shell to split or expand it.
    std::string argument = url;
    std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                     environ) != 0) {
        return false;
    }
    int status = 0;
    // A signal handler can interrupt the wait, so EINTR retries instead of leaving the child
    // unreaped.
    while (waitpid(child, &status, 0) == -1) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace ombrix::ui
