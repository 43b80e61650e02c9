/*
 * Makes a throwaway server certificate as PEM files, either in a directory the caller names or in
 * one that lives as long as a TestCertificate object. The object claims an empty directory first
 * and then has the free function fill it.
 */
#include "server/test_certificate.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "certificates.h"

namespace ombrix::testing {
namespace {

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Buffered text may reach the disk only here, so a full disk shows up at the flush; a file
    // that never opened fails here too.
    if (!file.flush()) throw std::runtime_error("could not write " + path.string());
}

std::filesystem::path fresh_directory() {
    static std::atomic<int> made{0};
    const auto directory =
        std::filesystem::temp_directory_path() /
        ("ombrix-test-certificate-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
    // Process ids come round again, so a killed run may have left files under this very name.
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    return directory;
}

}  // namespace

void write_test_certificate(const std::filesystem::path& directory,
                            const std::vector<std::string>& names) {
    std::filesystem::create_directories(directory);
    const auto authority = sim::load_or_make_authority(directory);
    const auto server = sim::make_server_certificate(authority, names);
    write(directory / "certificate.pem", sim::certificate_pem(server.certificate.get()));
    write(directory / "private-key.pem", sim::private_key_pem(server.key.get()));
    // Made only for its key, which is sound in itself but does not match certificate.pem.
    const auto other = sim::make_server_certificate(authority, names);
    write(directory / "other-key.pem", sim::private_key_pem(other.key.get()));
}

TestCertificate::TestCertificate(const std::vector<std::string>& names)
    : directory_(fresh_directory()) {
    write_test_certificate(directory_, names);
}

TestCertificate::~TestCertificate() {
    // The overload that takes an error code keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace ombrix::testing
