/*
 * Builds a private Slurm cluster in a temporary folder and takes it down again. The constructor
 * starts munged, slurmctld and slurmd in that order, then polls sinfo until the node is idle.
 * Commands go through run, which points them at the generated slurm.conf. The pid files in the
 * folder are the link between start and stop, so the folder is removed only after the daemons have
 * been dealt with.
 */
#include "support/one_node_slurm.h"

#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kIdleTimeout = 30s;
// Applies separately to the wait for cancelled jobs and to each of the three daemons, so stop can
// spend about 40 seconds on these waits, besides the commands it runs.
constexpr auto kStopTimeout = 10s;

fs::path make_directory() {
    std::string pattern = (fs::temp_directory_path() / "ombrix-slurm-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real folder
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// A port the kernel had free a moment ago; good enough on a test machine's loopback.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which asks the kernel to choose one; getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free port on loopback");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string short_host_name() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    std::string host = name;
    // "node1.example.org" becomes "node1"; without a dot, find gives npos and the whole name is
    // kept.
    return host.substr(0, host.find('.'));
}

// The daemons live in /usr/sbin, which a test's PATH may lack.
std::string program(const std::string& name) {
    const char* path = std::getenv("PATH");
    // The caller's PATH is searched first. An unset PATH leaves an empty first folder, which the
    // loop skips.
    std::istringstream folders(std::string(path ? path : "") + ":/usr/sbin:/usr/bin:/sbin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    throw std::runtime_error(name + " was not found: install slurm-wlm and munge (scripts/install-deps.sh)");
}

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string tail_of(const fs::path& file) {
    std::ifstream in(file);
    // A missing log becomes a note instead of an exception, so a failure message can be put
    // together however early the start failed.
    if (!in) return "(no " + file.filename().string() + ")\n";
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

std::optional<pid_t> pid_in(const fs::path& file) {
    std::ifstream in(file);
    long pid = 0;
    // A missing, empty or unreadable number gives nothing. Values up to 1 are refused because kill
    // treats zero and negative numbers as groups of processes, and 1 is init.
    if (!(in >> pid) || pid <= 1) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// The daemons detach from us, so their pid files are how we find them again.
void stop_daemon(const fs::path& pid_file) {
    const auto pid = pid_in(pid_file);
    if (!pid || ::kill(*pid, SIGTERM) != 0) return;
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    // Signal 0 delivers nothing and only tests whether the process exists. waitpid would not do
    // here, as the detached daemon is not our child.
    while (::kill(*pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    if (::kill(*pid, 0) == 0) ::kill(*pid, SIGKILL);
}

}  // namespace

OneNodeSlurm::OneNodeSlurm() : dir_(make_directory()) {
    try {
        start();
        wait_until_idle();
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so daemons already
        // started are stopped here.
        stop();
        throw;
    }
}

OneNodeSlurm::~OneNodeSlurm() { stop(); }

void OneNodeSlurm::start() {
    for (const char* sub : {"state", "spool", "log", "munge", "munge/run", "munge/lib", "munge/log"}) {
        fs::create_directories(dir_ / sub);
    }
    for (const char* sub : {"munge", "munge/run", "munge/lib", "munge/log"}) {
        // Sets owner-only access explicitly, whatever umask the test runs under.
        fs::permissions(dir_ / sub, fs::perms::owner_all, fs::perm_options::replace);
    }
    std::random_device random;
    std::string key(1024, '\0');
    for (char& byte : key) byte = static_cast<char>(random() & 0xff);
    write_text(dir_ / "munge/munge.key", key);
    // Made read-only after the write, since the file has to be writable while it is filled.
    fs::permissions(dir_ / "munge/munge.key", fs::perms::owner_read, fs::perm_options::replace);
    // munged puts itself in the background and the launched process exits, so this returns while
    // the daemon runs on. It bypasses run because slurm.conf does not exist yet.
    const RunResult munged = run_to_end({{program("munged"), "--key-file=" + (dir_ / "munge/munge.key").string(),
                                          "--socket=" + (dir_ / "munge/run/munge.socket").string(),
                                          "--pid-file=" + (dir_ / "munge/run/munged.pid").string(),
                                          "--log-file=" + (dir_ / "munge/log/munged.log").string(),
                                          "--seed-file=" + (dir_ / "munge/lib/munged.seed").string(),
                                          "--force"},
                                         {}});
    if (munged.code != 0) throw std::runtime_error("munged did not start: " + munged.err + logs());

    const std::string host = short_host_name();
    // Creates gpu0 to gpu3; the count must agree with Gres=gpu:4 in slurm.conf and with gpu[0-3]
    // in gres.conf.
    for (int i = 0; i < 4; ++i) write_text(dir_ / ("gpu" + std::to_string(i)), "");
    const std::string d = dir_.string();
    // AuthInfo must name the socket given to munged above, and the pid file paths must match those
    // stop reads. The linuxproc and none plugins do without cgroups.
    write_text(dir_ / "slurm.conf",
               "ClusterName=ombrix-test\n"
               "SlurmctldHost=" + host + "(127.0.0.1)\n"
               "SlurmUser=root\nSlurmdUser=root\n"
               "AuthType=auth/munge\nCryptoType=crypto/munge\n"
               "AuthInfo=socket=" + d + "/munge/run/munge.socket\n"
               "SlurmctldPort=" + std::to_string(free_port()) + "\n"
               "SlurmdPort=" + std::to_string(free_port()) + "\n"
               "StateSaveLocation=" + d + "/state\nSlurmdSpoolDir=" + d + "/spool\n"
               "SlurmctldPidFile=" + d + "/slurmctld.pid\nSlurmdPidFile=" + d + "/slurmd.pid\n"
               "SlurmctldLogFile=" + d + "/log/slurmctld.log\nSlurmdLogFile=" + d + "/log/slurmd.log\n"
               "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
               "SelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
               "ReturnToService=2\nMpiDefault=none\nJobCompType=jobcomp/none\n"
               "AccountingStorageType=accounting_storage/none\nSchedulerType=sched/backfill\n"
               "GresTypes=gpu\n"
               "NodeName=" + host + " NodeAddr=127.0.0.1 CPUs=2 RealMemory=2000 Gres=gpu:4 State=UNKNOWN\n"
               "PartitionName=test Nodes=" + host + " Default=YES MaxTime=INFINITE State=UP\n");
    // Plain files stand in for the devices: slurmd complains in its log and counts them.
    write_text(dir_ / "gres.conf", "AutoDetect=off\nNodeName=" + host + " Name=gpu File=" + d + "/gpu[0-3]\n");

    // The controller comes first because slurmd registers with it; -c makes it start without saved
    // state.
    const RunResult controller = run({"slurmctld", "-c", "-f", (dir_ / "slurm.conf").string()});
    if (controller.code != 0) throw std::runtime_error("slurmctld did not start: " + controller.err + logs());
    const RunResult node = run({"slurmd", "-f", (dir_ / "slurm.conf").string()});
    if (node.code != 0) throw std::runtime_error("slurmd did not start: " + node.err + logs());
}

void OneNodeSlurm::wait_until_idle() {
    const auto deadline = std::chrono::steady_clock::now() + kIdleTimeout;
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
        last = run({"sinfo", "--noheader", "--format=%t"}).out;
        // The match is exact: one node in one partition prints one line, and a marked state such
        // as "idle*", a node not responding, does not count. A failing sinfo also just means
        // another try.
        if (last == "idle\n") return;
        std::this_thread::sleep_for(250ms);
    }
    // The logs are copied into the message here, before the constructor's handler removes the
    // folder.
    throw std::runtime_error("the one-node Slurm did not become idle (sinfo: \"" + last + "\")\n" + logs());
}

void OneNodeSlurm::stop() {
    // Without a controller pid file there is no controller to ask about jobs, so cancelling is
    // skipped.
    if (pid_in(dir_ / "slurmctld.pid")) {
        const RunResult jobs = run({"squeue", "--noheader", "--format=%A"});
        std::istringstream ids(jobs.out);
        for (std::string id; ids >> id;) run({"scancel", id});
        const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
        // Jobs get time to leave the queue while slurmd still runs, as it is the daemon that ends
        // their processes.
        while (!run({"squeue", "--noheader"}).out.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200ms);
        }
    }
    stop_daemon(dir_ / "slurmd.pid");
    stop_daemon(dir_ / "slurmctld.pid");
    // munged goes last because the two Slurm daemons authenticate through it.
    stop_daemon(dir_ / "munge/run/munged.pid");
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which matters because the
    // destructor comes through here.
    fs::remove_all(dir_, ignored);
}

RunResult OneNodeSlurm::run(std::vector<std::string> args,
                            std::map<std::string, std::optional<std::string>> env,
                            std::chrono::milliseconds timeout) const {
    // Set after the caller's variables arrive, so it replaces a SLURM_CONF among them and the
    // command reaches this cluster.
    env["SLURM_CONF"] = (dir_ / "slurm.conf").string();
    // Turns the bare name into a full path, which the spawn needs; `args` must therefore hold at
    // least the command.
    args.front() = program(args.front());
    return run_to_end({std::move(args), std::move(env)}, timeout);
}

std::string OneNodeSlurm::logs() const {
    return "\n--- slurmctld.log\n" + tail_of(dir_ / "log/slurmctld.log") + "--- slurmd.log\n" +
           tail_of(dir_ / "log/slurmd.log") + "--- munged.log\n" + tail_of(dir_ / "munge/log/munged.log");
}

}  // namespace ombrix::testing
