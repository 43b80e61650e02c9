#pragma once
// A TLS server on a free loopback port whose answers a test writes byte for byte, for what the
// site simulator cannot send: a raw deflate body, a body cut short, a kept connection closed
// while quiet as some web servers do. Written here, like the simulator; it serves one
// connection at a time on a thread of its own, joined by the destructor.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "certificates.h"
#include "support/temp_dir.h"

namespace ombrix::testing {

class TlsPeer {
  public:
    // Takes the request line ("GET /api/ombrix/user HTTP/1.1") and gives the whole answer.
    using Answerer = std::function<std::string(const std::string& request_line)>;

    // A kept connection that stays quiet for `keep_alive` gets the TLS close notice and is
    // closed. An answer that holds "Connection: close" ends its connection at once.
    TlsPeer(Answerer answerer, std::chrono::milliseconds keep_alive);
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    std::string origin() const;
    std::string ca_file() const { return (dir_.path / "ca.pem").string(); }
    // The requests received, head and body, in order; and how many connections were made.
    std::vector<std::string> requests() const;
    int connections() const { return connections_; }
    // Closes the kept connection now, with the TLS close notice, as a site does once it has
    // been quiet long enough; false when none was closed within ten seconds.
    bool close_kept_connection();

  private:
    void serve();
    void serve_connection(int socket);
    bool ending() const { return stopping_ || close_asked_; }

    TempDir dir_{"ombrix-tls-peer"};
    sim::KeyAndCertificate certificate_;
    Answerer answerer_;
    std::chrono::milliseconds keep_alive_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> close_asked_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> closed_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// An HTTP/1.1 answer with the given status, extra header lines (each ending in "\r\n") and
// body; its Content-Length is the body's size unless `content_length` is given.
std::string http_answer(int status, const std::string& headers, const std::string& body,
                        long content_length = -1);

}  // namespace ombrix::testing
