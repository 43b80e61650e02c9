// own_network COMMAND...: runs COMMAND in a network namespace of its own, where nothing outside
// can reach what it listens on: loopback up, and 192.0.2.1 (a documentation address, not
// loopback) on it too, so that a listener beyond loopback can be tried. Root makes the
// namespace directly, anyone else inside a user namespace of their own. Set up here rather
// than with iproute2, which a minimal system lacks.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "own_network: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void write_file(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    if (!file.flush()) fail(std::string("cannot write ") + path);
}

void enter_namespace() {
    const auto uid = ::getuid();
    const auto gid = ::getgid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNET) != 0) fail("cannot make a network namespace");
        return;
    }
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) fail("cannot make a user namespace");
    write_file("/proc/self/setgroups", "deny");
    write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

void set_flags_up(int probe, const char* name) {
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(probe, SIOCGIFFLAGS, &request) != 0) fail(std::string("cannot read ") + name);
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(probe, SIOCSIFFLAGS, &request) != 0) fail(std::string("cannot raise ") + name);
}

void set_address(int probe, const char* name, unsigned long command, const char* address) {
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &where.sin_addr);
    std::memcpy(&request.ifr_addr, &where, sizeof where);
    if (::ioctl(probe, command, &request) != 0) fail(std::string("cannot set ") + address);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: own_network COMMAND...\n", stderr);
        return 2;
    }
    enter_namespace();
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (probe < 0) fail("cannot open a socket");
    set_flags_up(probe, "lo");
    // A labelled address on loopback, as `ip addr add 192.0.2.1/32 dev lo` makes.
    set_address(probe, "lo:1", SIOCSIFADDR, "192.0.2.1");
    set_address(probe, "lo:1", SIOCSIFNETMASK, "255.255.255.255");
    ::close(probe);
    ::execvp(argv[1], argv + 1);
    fail(std::string("cannot run ") + argv[1]);
}
