#include "server/server.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "server/access_key.h"
#include "server/http_session.h"
#include "server/hub.h"
#include "server/page_addresses.h"

namespace ombrix::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// After a failed accept (out of descriptors, say) the next try waits a little instead of
// spinning on the same error.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

std::string_view without_brackets(std::string_view host) {
    if (host.size() > 1 && host.starts_with('[') && host.ends_with(']')) {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

void write_out(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

// The key a listener beyond loopback asks, or the empty text on a loopback address.
std::string key_for(const Config& config, const asio::ip::address& bound) {
    if (bound.is_loopback()) return {};
    return config.access_key.empty() ? make_access_key() : config.access_key;
}

// What the user is told once the server listens: the address it listens on, in host mode
// where the browser goes (a key the user gave stays theirs to type: only one made here is
// printed), and that a key sent without TLS can be read on the way.
void announce(const Config& config, const tcp::endpoint& bound, const std::string& key) {
    const auto scheme = config.tls ? "https" : "http";
    std::string text =
        fmt::format("Listening on {}://{}:{}\n", scheme, printable_host(config.host), bound.port());
    if (config.mode == "host") {
        const std::string query =
            key.empty() ? "" : "?key=" + (config.access_key.empty() ? key : "…");
        for (const auto& host : page_hosts(config.host, bound.address())) {
            text += fmt::format("Ombrix is running at {}://{}:{}/{}\n", scheme, host, bound.port(),
                                query);
        }
    }
    write_out(stdout, text);
    if (!key.empty() && !config.tls) {
        spdlog::warn(
            "The page is served beyond this computer without TLS: the access key and everything "
            "on the page travel in the clear. Give --certificate and --private-key, or reach "
            "Ombrix through an SSH tunnel.");
    }
}

// Everything that exists only while run executes. The hub is declared first so that it
// outlives the sessions that the io_context may still hold when it is destroyed.
struct Loop {
    Loop(const Config& config, std::atomic<std::size_t>& client_count)
        : hub(config, client_count), tls(config.tls.get()) {}

    // Binds without SO_REUSEPORT, so no other socket can share the port.
    bool listen(const std::string& host, std::uint16_t port) {
        boost::system::error_code error;
        tcp::resolver resolver(context);
        const auto endpoints = resolver.resolve(without_brackets(host), std::to_string(port),
                                                tcp::resolver::passive, error);
        if (error) return false;
        // A name can resolve to several addresses; the first that opens, binds and listens is
        // used.
        for (const auto& entry : endpoints) {
            acceptor.open(entry.endpoint().protocol(), error);
            if (error) continue;
            // On POSIX systems this lets a restarted server bind while connections of the last run
            // are still in TIME_WAIT.
            acceptor.set_option(tcp::acceptor::reuse_address(true), error);
            if (!error) acceptor.bind(entry.endpoint(), error);
            if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
            if (!error) return true;
            // An acceptor that is still open could not be opened for the next address.
            acceptor.close(error);
        }
        return false;
    }

    void accept_next() {
        acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
            if (!acceptor.is_open()) return;
            if (!error) {
                if (tls) {
                    std::make_shared<HttpSession<TlsStream>>(TlsStream(std::move(socket), *tls),
                                                             hub)
                        ->start();
                } else {
                    std::make_shared<HttpSession<PlainStream>>(PlainStream(std::move(socket)), hub)
                        ->start();
                }
                accept_next();
                return;
            }
            retry_timer.expires_after(kAcceptRetryDelay);
            retry_timer.async_wait([this](boost::system::error_code waited) {
                if (!waited && acceptor.is_open()) accept_next();
            });
        });
    }

    void close_everything() {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        retry_timer.cancel();
        hub.shut_down_all();
    }

    Hub hub;
    asio::ssl::context* const tls;
    asio::io_context context{1};
    tcp::acceptor acceptor{context};
    asio::steady_timer retry_timer{context};
};

}  // namespace

struct Server::Impl {
    enum class RunState { idle, starting, running, finished };

    explicit Impl(Config c) : config(std::move(c)) {}

    // Hands work on the running loop to its thread; nothing when no loop runs. Called under
    // the mutex, which keeps the loop from ending meanwhile.
    template <class Work>
    void post_to_loop(Work work) {
        if (state != RunState::running) return;
        asio::post(loop->context, [loop = loop, work = std::move(work)] { work(*loop); });
    }

    const Config config;
    // Guards state, stop_requested and loop. The two atomics are read without it.
    std::mutex mutex;
    RunState state = RunState::idle;
    bool stop_requested = false;
    Loop* loop = nullptr;
    // An int, so that -1 for "not bound yet" lies outside the range of ports.
    std::atomic<int> bound_port{-1};
    std::atomic<std::size_t> client_count{0};
};

Server::Server(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Server::~Server() = default;

bool Server::run() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->state != Impl::RunState::idle) {
            write_out(stderr, "error: Server::run() may only be called once\n");
            return false;
        }
        impl_->state = Impl::RunState::starting;
    }
    const auto& config = impl_->config;
    Loop loop(config, impl_->client_count);
    // A failed start leaves the server idle, so that run may be tried again.
    const auto not_run = [this](const std::string& error) {
        write_out(stderr, error);
        std::lock_guard lock(impl_->mutex);
        impl_->state = Impl::RunState::idle;
        return false;
    };
    if (!loop.listen(config.host, config.port)) {
        return not_run(
            fmt::format("error: could not listen on {}:{} (is the port already in use?)\n",
                        config.host, config.port));
    }
    const auto bound = loop.acceptor.local_endpoint();
    std::string key;
    try {
        key = key_for(config, bound.address());
    } catch (const std::exception& error) {
        return not_run(fmt::format("error: {}\n", error.what()));
    }
    if (!key.empty()) loop.hub.guard_with(AccessGate(key, bound.port(), config.tls != nullptr));
    announce(config, bound, key);
    // Known only once the addresses are printed, so whoever waits for the port finds them.
    impl_->bound_port = bound.port();

    loop.accept_next();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->loop = &loop;
        impl_->state = Impl::RunState::running;
        if (impl_->stop_requested) loop.close_everything();
    }
    // Forget the loop before it is destroyed, whichever way run leaves.
    struct Finish {
        Impl& impl;
        ~Finish() {
            std::lock_guard lock(impl.mutex);
            impl.state = Impl::RunState::finished;
            impl.loop = nullptr;
        }
    } finish{*impl_};
    loop.context.run();
    return true;
}

void Server::request_stop() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stop_requested) return;
    impl_->stop_requested = true;
    impl_->post_to_loop([](Loop& loop) { loop.close_everything(); });
}

void Server::publish(std::string text) {
    // Built before the lock is taken, to hold it only for the posting. A text published while no
    // loop runs is dropped, not kept for later pages.
    auto shared = std::make_shared<const std::string>(std::move(text));
    std::lock_guard lock(impl_->mutex);
    impl_->post_to_loop([shared = std::move(shared)](Loop& loop) { loop.hub.publish(shared); });
}

std::optional<std::uint16_t> Server::bound_port() const {
    const int port = impl_->bound_port.load();
    if (port < 0) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

// Counts the pages joined to the hub, not plain HTTP connections.
std::size_t Server::client_count() const { return impl_->client_count.load(); }

}  // namespace ombrix::server
