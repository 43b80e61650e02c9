#pragma once
// A server certificate for tests, signed by a CA of its own, as PEM files in a directory:
// ca.pem, certificate.pem, private-key.pem, and other-key.pem (a key that is not the
// certificate's).

#include <filesystem>
#include <string>
#include <vector>

namespace ombrix::testing {

// `names`: the certificate's subjectAltName entries, as for the site simulator's.
void write_test_certificate(const std::filesystem::path& directory,
                            const std::vector<std::string>& names);

// The files in a fresh directory, removed with the object.
class TestCertificate {
  public:
    explicit TestCertificate(const std::vector<std::string>& names);
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path file(const std::string& name) const { return directory_ / name; }
    std::string ca_file() const { return file("ca.pem").string(); }
    std::string certificate_file() const { return file("certificate.pem").string(); }
    std::string private_key_file() const { return file("private-key.pem").string(); }

  private:
    std::filesystem::path directory_;
};

}  // namespace ombrix::testing
