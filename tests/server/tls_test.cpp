// The page over TLS: what the certificate and key must be, and the page, the documents and
// the WebSocket served over it to a client that checks the certificate.

#include "server/tls.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <boost/asio/ssl/context.hpp>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "server/page_client.h"
#include "server/running_server.h"
#include "server/test_certificate.h"

namespace ombrix::server {
namespace {

using namespace std::chrono_literals;
using testing::PageClient;
using testing::PageOptions;
using testing::Peer;
using testing::RunningServer;
using testing::TestCertificate;

// Compared as exact text with the first message on a new WebSocket, so even a change in the order
// of the fields fails the test.
const std::string kHello = R"({"type":"hello","name":"ombrix","version":"1.0.0","mode":"host"})";

// Gives the message of the failure, or an empty string when the pair loads. An exception that is
// not a runtime_error passes through and fails the test.
std::string load_error(const std::string& certificate, const std::string& key) {
    try {
        load_tls_context(certificate, key);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// The certificate's own key, encrypted with a passphrase.
void write_encrypted_key(const TestCertificate& files, const std::string& path) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_file(files.private_key_file().c_str(), "r"), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    // The file is sure to be complete only once this BIO is freed on return, so callers load it
    // after the function ends.
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(path.c_str(), "w"), &BIO_free);
    char passphrase[] = "secret";
    // The 6 is the length of "secret" without its closing null. A failed ASSERT leaves only this
    // function, and the calling test goes on.
    ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(), passphrase, 6,
                                            nullptr, nullptr),
              1);
}

TEST(TlsFiles, SayWhatIsWrongWithThem) {
    const TestCertificate files({"IP:127.0.0.1"});
    const auto certificate = files.certificate_file();
    const auto key = files.private_key_file();
    const auto missing = files.file("missing.pem").string();
    const auto encrypted = files.file("encrypted-key.pem").string();
    write_encrypted_key(files, encrypted);
    const auto other_key = files.file("other-key.pem").string();
    const auto directory = files.directory().string();

    EXPECT_EQ(load_error(certificate, key), "");
    EXPECT_EQ(load_error(missing, key),
              "cannot read the certificate " + missing + ": No such file or directory");
    EXPECT_EQ(load_error(certificate, missing),
              "cannot read the private key " + missing + ": No such file or directory");
    // Linux lets a directory be opened for reading and fails the read itself, so this is a
    // different failure from the missing file above.
    EXPECT_EQ(load_error(directory, key),
              "cannot read the certificate " + directory + ": Is a directory");
    // The key file is readable and valid PEM, but of the wrong kind, which must not be reported as
    // a read error.
    EXPECT_EQ(load_error(key, key), key + " holds no certificate in PEM form");
    const auto no_key =
        " holds no private key in PEM form, or it is encrypted (Ombrix needs it "
        "without a passphrase)";
    EXPECT_EQ(load_error(certificate, certificate), certificate + no_key);
    EXPECT_EQ(load_error(certificate, encrypted), encrypted + no_key);
    // Each file is valid by itself here; only checking the two against each other can find the
    // mismatch.
    EXPECT_EQ(
        load_error(certificate, other_key),
        "the private key " + other_key + " does not belong to the certificate " + certificate);
}

// Starts a TLS server for each test, with a client context that trusts the test's own CA. Members
// are destroyed in reverse order, so the server goes before the client context, which peer_ points
// to, and before the certificate's directory.
class ServedOverTls : public ::testing::Test {
  protected:
    ServedOverTls() {
        client_.load_verify_file(files_.ca_file());
        auto config = testing::test_config();
        config.tls = load_tls_context(files_.certificate_file(), files_.private_key_file());
        running_ = std::make_unique<RunningServer>(std::move(config));
        peer_ = Peer{.address = "127.0.0.1", .port = running_->port(), .tls = &client_};
    }

    TestCertificate files_{{"IP:127.0.0.1"}};
    boost::asio::ssl::context client_{boost::asio::ssl::context::tls_client};
    std::unique_ptr<RunningServer> running_;
    Peer peer_;
};

TEST_F(ServedOverTls, ServesThePageTheDocumentsAndTheWebSocket) {
    const auto host = testing::host_header(peer_);
    for (const char* target : {"/", "/app.js", "/api/health", "/api/state"}) {
        const auto reply = testing::http_exchange(
            peer_, "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        ASSERT_TRUE(reply) << target;
        EXPECT_EQ(reply->status, 200) << target;
    }
    PageClient page(peer_);
    EXPECT_EQ(page.receive(5s), kHello);
    // Publishing before the server counts this client could send the job to nobody, and the last
    // receive would then wait in vain.
    ASSERT_TRUE(running_->wait_for_clients(1));
    running_->server().publish(R"({"type":"job"})");
    // One more message comes between the hello and the published job; it is read and dropped so
    // that the next receive gets the job.
    page.receive(5s);
    EXPECT_EQ(page.receive(5s), R"({"type":"job"})");
}

TEST_F(ServedOverTls, TakesTheWebSocketOnlyFromTheHttpsPage) {
    PageOptions plain_origin;
    // Host and port match the server's own, so the scheme is all that sets this origin apart from
    // the accepted one.
    plain_origin.origin = "http://" + testing::host_header(peer_);
    EXPECT_THROW(PageClient(peer_, plain_origin), std::runtime_error);
    EXPECT_EQ(running_->server().client_count(), 0u);
}

TEST_F(ServedOverTls, AnswersNothingInTheClear) {
    // Passing the bare port instead of the Peer leaves out the client's TLS context, so the
    // request goes out as plain text. Two seconds without a reply is enough to pass.
    const auto reply = testing::http_exchange(
        peer_.port, "GET /api/health HTTP/1.1\r\nHost: " + testing::host_header(peer_) + "\r\n\r\n",
        2s);
    EXPECT_FALSE(reply);
}

TEST(TlsLifecycle, PrintsAnHttpsAddress) {
    const TestCertificate files({"IP:127.0.0.1"});
    auto config = testing::test_config();
    config.tls = load_tls_context(files.certificate_file(), files.private_key_file());
    Server server(config);
    // Asked for before run(), so that run() prints its lines and returns on this thread instead of
    // blocking the test.
    server.request_stop();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(server.run());
    // The port is read after run() has bound it, and the expected text is built from it.
    const auto port = std::to_string(*server.bound_port());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Listening on https://127.0.0.1:" + port +
                  "\nOmbrix is running at https://127.0.0.1:" + port + "/\n");
}

}  // namespace
}  // namespace ombrix::server
