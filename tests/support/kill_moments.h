#pragma once
// Moments at which a test kills a search that keeps a restore point in `file`: after a delay,
// in the middle of a save (its temporary file exists), or just after a save. Each waits for
// its moment, kills, and answers false instead when the search ended first; a moment that has
// not come within a minute throws, so a stuck search fails the test rather than hanging it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "config/private_files.h"

namespace ombrix::testing {

struct Victim {
    std::function<bool()> running;
    std::function<void()> kill;  // SIGKILL, then reaped
};

using KillMoment = std::function<bool(const Victim&, const std::filesystem::path& file)>;

inline void check_patience(std::chrono::steady_clock::time_point since, const char* moment) {
    if (std::chrono::steady_clock::now() - since > std::chrono::minutes(1)) {
        throw std::runtime_error(std::string("no ") + moment + " came within a minute");
    }
}

inline KillMoment kill_after(std::chrono::milliseconds delay) {
    return [delay](const Victim& victim, const std::filesystem::path&) {
        const auto until = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < until) {
            if (!victim.running()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        victim.kill();
        return true;
    };
}

// Whether a save of `file` is under way: its temporary file stands beside it.
inline bool saving(const std::filesystem::path& file) {
    const std::string prefix = "." + file.filename().string() + ".";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && config::is_temporary_name(name)) return true;
    }
    return false;
}

inline KillMoment kill_while_saving() {
    return [](const Victim& victim, const std::filesystem::path& file) {
        const auto since = std::chrono::steady_clock::now();
        for (int looks = 0;; ++looks) {
            if (saving(file)) {
                victim.kill();
                return true;
            }
            if (looks % 64 == 0) {
                if (!victim.running()) return false;
                check_patience(since, "save");
            }
        }
    };
}

inline KillMoment kill_just_after_a_save() {
    return [](const Victim& victim, const std::filesystem::path& file) {
        std::error_code error;
        const auto first = std::filesystem::last_write_time(file, error);
        const auto since = std::chrono::steady_clock::now();
        for (;;) {
            if (std::filesystem::last_write_time(file, error) != first) {
                victim.kill();
                return true;
            }
            if (!victim.running()) return false;
            check_patience(since, "save");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
}

}  // namespace ombrix::testing
