#pragma once
// The TLS context a listener serves HTTPS and WSS with, made once at start from the user's
// certificate and private key. The context is then only used on the loop thread.

#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <memory>

namespace ombrix::server {

// From a PEM certificate (its chain may follow it) and the PEM private key that belongs to it,
// unencrypted. Throws std::runtime_error with the sentence the user needs.
std::shared_ptr<boost::asio::ssl::context> load_tls_context(
    const std::filesystem::path& certificate, const std::filesystem::path& private_key);

}  // namespace ombrix::server
