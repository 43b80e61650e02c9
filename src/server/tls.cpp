/*
 * Turns a PEM certificate file and a PEM key file into a server-side TLS context. Both files are
 * read into memory first, then the certificate chain is installed, and the key is parsed and
 * matched against it. Each step that fails throws std::runtime_error with a sentence naming the
 * file concerned, so a caller gets either a complete context or none.
 */
#include "server/tls.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace ombrix::server {
namespace {

namespace ssl = boost::asio::ssl;

std::string read_file(const std::filesystem::path& path, std::string_view what) {
    const auto cannot = [&](int error) {
        return std::runtime_error(
            fmt::format("cannot read the {} {}: {}", what, path.string(), std::strerror(error)));
    };
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) throw cannot(errno);
    std::error_code ignored;
    // On Linux a directory can be opened as a stream and fails only when read, so it is caught
    // here and reported as EISDIR.
    if (std::filesystem::is_directory(path, ignored)) throw cannot(EISDIR);
    std::string text{std::istreambuf_iterator<char>(file), {}};
    if (file.bad()) throw cannot(errno);
    return text;
}

// Refuses every passphrase, so that an encrypted key fails instead of OpenSSL asking for it
// on the terminal.
int no_passphrase(char*, int, int, void*) { return 0; }

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

KeyPtr parse_private_key(const std::string& text) {
    // The BIO reads straight from `text` without copying, so `text` must outlive it; the parsed
    // key owns its own data and may outlive both.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
    if (!bio) throw std::runtime_error("cannot allocate a memory buffer");
    return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr),
                  &EVP_PKEY_free);
}

}  // namespace

std::shared_ptr<ssl::context> load_tls_context(const std::filesystem::path& certificate,
                                               const std::filesystem::path& private_key) {
    const auto certificate_text = read_file(certificate, "certificate");
    const auto key_text = read_file(private_key, "private key");
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    // `tls_server` negotiates the version, so this floor is what turns away clients that offer
    // only TLS 1.1 or older.
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    boost::system::error_code error;
    context->use_certificate_chain(boost::asio::buffer(certificate_text), error);
    if (error) {
        throw std::runtime_error(
            fmt::format("{} holds no certificate in PEM form", certificate.string()));
    }
    const auto key = parse_private_key(key_text);
    if (!key) {
        // OpenSSL's error queue belongs to the thread; entries left here could be taken for the
        // failure of a later TLS call.
        ERR_clear_error();
        throw std::runtime_error(fmt::format(
            "{} holds no private key in PEM form, or it is encrypted (Ombrix needs it without a "
            "passphrase)",
            private_key.string()));
    }
    // The check compares the key with the certificate already in the context, so the chain has to
    // be loaded first. The context takes its own reference to the key, which lets `key` release
    // its one on return.
    if (SSL_CTX_use_PrivateKey(context->native_handle(), key.get()) != 1 ||
        SSL_CTX_check_private_key(context->native_handle()) != 1) {
        ERR_clear_error();
        throw std::runtime_error(
            fmt::format("the private key {} does not belong to the "
                        "certificate {}",
                        private_key.string(), certificate.string()));
    }
    return context;
}

}  // namespace ombrix::server
