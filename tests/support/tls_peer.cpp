/*
 * Runs a small blocking HTTPS server on one thread: accept, handshake, then read a request, ask
 * the test's function for the answer and send it unchanged until the connection ends. The test's
 * thread steers it through atomic flags, which the server looks at between short polls, and
 * follows it through counters and a request list under a mutex.
 */
#include "support/tls_peer.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>

#include "support/wait_until.h"

namespace ombrix::testing {
namespace {

using SslContextPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;

// Bounds how long a quiet connection takes to notice that it should end.
constexpr int kPollStepMs = 20;

// Waits until the connection has bytes to read; false when `timeout` passed or `ending` holds.
bool wait_readable(SSL* ssl, int socket, std::chrono::milliseconds timeout,
                   const std::function<bool()>& ending) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Bytes OpenSSL has already decrypted no longer show on the socket, so poll alone could wait
    // for data that is already here.
    while (SSL_pending(ssl) == 0) {
        if (ending() || std::chrono::steady_clock::now() >= deadline) return false;
        pollfd entry{.fd = socket, .events = POLLIN, .revents = 0};
        if (::poll(&entry, 1, kPollStepMs) > 0) return true;
    }
    return true;
}

// One request, head and body; empty when the connection ended or stayed quiet.
std::string read_request(SSL* ssl, int socket, std::chrono::milliseconds timeout,
                         const std::function<bool()>& ending) {
    std::string data;
    // Stays npos until the blank line arrives, then holds the full size: a head ending at 100 with
    // a Content-Length of 20 needs 100 + 4 + 20 = 124 bytes.
    std::size_t needed = std::string::npos;
    while (needed == std::string::npos || data.size() < needed) {
        // The timeout starts anew for each read, so it limits silence and not the whole request.
        if (!wait_readable(ssl, socket, timeout, ending)) return {};
        char buffer[4096];
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) return {};
        data.append(buffer, static_cast<std::size_t>(got));
        const auto head_end = data.find("\r\n\r\n");
        if (needed == std::string::npos && head_end != std::string::npos) {
            // The name is matched exactly as spelled here, and 16 is its length with the colon and
            // space. Without one, or with a match only in the body, the position is not before
            // head_end and the length is 0.
            const auto length_at = data.find("Content-Length: ");
            const std::size_t length =
                length_at < head_end ? std::stoul(data.substr(length_at + 16)) : 0;
            needed = head_end + 4 + length;
        }
    }
    return data;
}

}  // namespace

std::string http_answer(int status, const std::string& headers, const std::string& body,
                        long content_length) {
    // A length larger than the body makes a cut-short answer: "abc" sent with 10 leaves the client
    // waiting for 7 more bytes.
    const auto length = content_length < 0 ? static_cast<long>(body.size()) : content_length;
    return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n" + body;
}

TlsPeer::TlsPeer(Answerer answerer, std::chrono::milliseconds keep_alive)
    : answerer_(std::move(answerer)), keep_alive_(keep_alive) {
    const auto authority = sim::load_or_make_authority(dir_.path);
    // Clients connect by address, so the certificate has to name the IP.
    certificate_ = sim::make_server_certificate(authority, {"IP:127.0.0.1"});

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (::bind(listener_, generic, size) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, generic, &size) != 0) {
        ::close(listener_);
        throw std::runtime_error("the TLS peer could not listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, as serve() uses the listener and the certificate at once.
    thread_ = std::thread([this] { serve(); });
}

TlsPeer::~TlsPeer() {
    // Set before the shutdown, so the loop finds it when accept fails; an open connection sees it
    // through ending().
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
    // The listener is closed only after the join, so the thread cannot call accept on a descriptor
    // number that has been reused.
    thread_.join();
    ::close(listener_);
}

std::string TlsPeer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

bool TlsPeer::close_kept_connection() {
    // Counted before the flag is raised, or a quick close could be missed. The flag makes
    // read_request return empty, which leads to the close notice and then to the count.
    const int before = closed_;
    close_asked_ = true;
    const bool closed = wait_until([&] { return closed_ > before; }, std::chrono::seconds(10));
    // Lowered again, or the next connection would be ended too.
    close_asked_ = false;
    return closed;
}

std::vector<std::string> TlsPeer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void TlsPeer::serve() {
    while (!stopping_) {
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        // Counted before the handshake, so a client that rejects the certificate counts as well.
        ++connections_;
        serve_connection(socket);
        ::close(socket);
        // Counted after the close, so whoever waits for it knows the socket is gone.
        ++closed_;
    }
}

void TlsPeer::serve_connection(int socket) {
    SslContextPtr context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_use_certificate(context.get(), certificate_.certificate.get());
    SSL_CTX_use_PrivateKey(context.get(), certificate_.key.get());
    SslPtr ssl(SSL_new(context.get()), SSL_free);
    // SSL_free does not close a descriptor set this way; serve() does, also after a failed
    // handshake.
    SSL_set_fd(ssl.get(), socket);
    if (SSL_accept(ssl.get()) != 1) return;
    // The first request may take its time; later ones on the kept connection get keep_alive_.
    auto timeout = std::chrono::milliseconds(10000);
    while (true) {
        const auto request = read_request(ssl.get(), socket, timeout, [this] { return ending(); });
        if (request.empty()) break;
        {
            std::lock_guard lock(mutex_);
            // Stored before the answer goes out, so a test that has its answer finds the request
            // in the list.
            requests_.push_back(request);
        }
        // Runs on the server's thread, outside the lock.
        const auto answer = answerer_(request.substr(0, request.find("\r\n")));
        SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size()));
        if (answer.find("\r\nConnection: close\r\n") != std::string::npos) break;
        timeout = keep_alive_;
    }
    SSL_shutdown(ssl.get());
}

}  // namespace ombrix::testing
