#pragma once
// A throw-away certificate authority and the server certificate it signs, made fresh at each
// start so that no key ever leaves the simulator's directory. Owns its OpenSSL objects.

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

struct Certificates {
    KeyPtr ca_key;
    CertificatePtr ca;
    KeyPtr server_key;
    CertificatePtr server;
};

// `names` are subjectAltName entries: "DNS:x" or "IP:x" as written, or a bare name that
// becomes IP: when it reads as an address and DNS: otherwise. Throws std::runtime_error.
Certificates make_certificates(const std::vector<std::string>& names);

// The CA certificate in PEM form, which clients load as their trust bundle.
std::string certificate_pem(X509* certificate);

}  // namespace ombrix::sim
