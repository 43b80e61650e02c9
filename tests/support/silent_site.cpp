/*
 * Listens on loopback without accepting, so the kernel completes a client's TCP connection and the
 * client then waits in vain for an answer. To stall clients even earlier, the site can fill its
 * own queue with one connection. The kernel's socket table lets a test see which of these states a
 * client has reached.
 */
#include "support/silent_site.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ombrix::testing {

SilentSite::SilentSite(bool queue_full, std::uint16_t port)
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    // A fixed port may still hold the closed connections of a site that ran just before (they
    // linger a minute, and their listener did not ask to reuse the address): wait them out.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int bound = 0;
    // Only a busy fixed port is worth waiting for, with a try every 200 ms; port 0 lets the kernel
    // choose, and other errors fail at once.
    while ((bound = ::bind(listener_, generic, size)) != 0 && errno == EADDRINUSE && port != 0 &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // On Linux a backlog of 0 still admits one connection, which the filler takes below; later
    // clients stay in the connect. getsockname puts the port actually bound into the address,
    // which the filler then connects to.
    if (bound != 0 || ::listen(listener_, queue_full ? 0 : 8) != 0 ||
        ::getsockname(listener_, generic, &size) != 0) {
        ::close(listener_);
        throw std::runtime_error("the silent site could not listen on port " +
                                 std::to_string(port));
    }
    port_ = ntohs(address.sin_port);
    if (queue_full) {
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(filler_, generic, size) != 0) {
            ::close(filler_);
            ::close(listener_);
            // The destructor does not run when the constructor throws, hence the closing by hand.
            throw std::runtime_error("the silent site could not fill its queue");
        }
    }
}

SilentSite::~SilentSite() {
    if (filler_ >= 0) ::close(filler_);
    ::close(listener_);
}

bool loopback_client_in(std::uint16_t port, const std::string& state) {
    std::ifstream table("/proc/net/tcp");
    char remote[16];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, found;
        fields >> slot >> local >> peer >> found;
        // Matching the remote column finds the client's end; the site's own end has the port in
        // the local column.
        if (peer == remote && found == state) return true;
    }
    return false;
}

}  // namespace ombrix::testing
