#pragma once
// A one-node Slurm cluster for a test: munged, slurmctld and slurmd on loopback with free ports,
// every file in a temporary folder, no cgroups, four pretend GPUs so scripts may ask for
// --gres=gpu:1. Needs root and Debian's slurm-wlm and munge. The destructor cancels every job,
// stops the daemons by their pid files and removes the folder.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace ombrix::testing {

class OneNodeSlurm {
  public:
    // Throws std::runtime_error carrying the daemons' logs when the node is not idle in time.
    OneNodeSlurm();
    ~OneNodeSlurm();
    OneNodeSlurm(const OneNodeSlurm&) = delete;
    OneNodeSlurm& operator=(const OneNodeSlurm&) = delete;

    // A Slurm command (sbatch, squeue, scontrol, …) against this cluster, with `env` added.
    RunResult run(std::vector<std::string> args,
                  std::map<std::string, std::optional<std::string>> env = {},
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // The tail of the daemons' logs, for a failure message.
    std::string logs() const;

  private:
    void start();
    void wait_until_idle();
    void stop();

    std::filesystem::path dir_;
};

}  // namespace ombrix::testing
