#pragma once
// A throw-away certificate authority, kept in the simulator's directory so that a client built
// to trust its ca.pem keeps working across restarts, and a server certificate that it signs
// afresh at each start. Owns its OpenSSL objects.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ombrix::sim {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePtr = std::unique_ptr<X509, CertificateFree>;

struct KeyAndCertificate {
    KeyPtr key;
    CertificatePtr certificate;
};

// The CA of `dir`: read from DIR/ca.pem and DIR/ca-key.pem when both exist, else made and
// written there (the key readable by its owner only). Throws std::runtime_error or
// std::filesystem::filesystem_error.
KeyAndCertificate load_or_make_authority(const std::filesystem::path& dir);

// `names` are subjectAltName entries: "DNS:x" or "IP:x" as written, or a bare name that
// becomes IP: when it reads as an address and DNS: otherwise. Throws std::runtime_error.
KeyAndCertificate make_server_certificate(const KeyAndCertificate& authority,
                                          const std::vector<std::string>& names);

// The CA certificate in PEM form, which clients load as their trust bundle.
std::string certificate_pem(X509* certificate);
// An unencrypted private key in PEM form.
std::string private_key_pem(EVP_PKEY* key);

}  // namespace ombrix::sim
