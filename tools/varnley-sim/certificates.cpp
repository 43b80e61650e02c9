#include "certificates.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "atomic_file.h"

namespace ombrix::sim {
namespace {

// Ten years of 365 days, 315,360,000 seconds, counted from the moment of creation for the CA and
// server certificates alike.
constexpr long kValiditySeconds = 10L * 365 * 24 * 3600;
// Clients on a slightly slow clock must not see a certificate from the future.
constexpr long kBackdateSeconds = 3600;

// Takes the oldest entry from OpenSSL's error queue. The queue may be empty, as when the cause was
// not an OpenSSL error, and then the preset text is used.
[[noreturn]] void fail(const std::string& what) {
    const unsigned long code = ERR_get_error();
    char text[256] = "no OpenSSL error";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    throw std::runtime_error(what + ": " + text);
}

// OpenSSL reports failure as 0 in some calls and as a negative number in others. Success is
// positive but not always 1: X509_sign returns the signature's size.
void check(int result, const char* what) {
    if (result <= 0) fail(what);
}

KeyPtr make_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) fail("cannot generate a P-256 key");
    return key;
}

std::string subject_alt_name(const std::string& name) {
    if (name.starts_with("DNS:") || name.starts_with("IP:")) return name;
    unsigned char address[16];
    const bool is_address = inet_pton(AF_INET, name.c_str(), address) == 1 ||
                            inet_pton(AF_INET6, name.c_str(), address) == 1;
    return (is_address ? "IP:" : "DNS:") + name;
}

void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context lets symbolic values be resolved: "hash" reads the subject certificate's public
    // key, and "keyid" copies the key identifier of the issuer, which must therefore already have
    // one.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) fail("cannot encode the certificate extension " + value);
    const int added = X509_add_ext(certificate, extension, -1);
    // X509_add_ext stores a copy, so this one is freed here, and before check, which may throw.
    X509_EXTENSION_free(extension);
    check(added, "cannot add a certificate extension");
}

CertificatePtr new_certificate(EVP_PKEY* key, const std::string& common_name) {
    CertificatePtr certificate(X509_new());
    if (!certificate) fail("cannot allocate a certificate");
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(certificate.get(), 2), "cannot set the certificate version");
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial), "cannot draw a serial number");
    serial[0] &= 0x7f;  // serial numbers are positive
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    if (number == nullptr) fail("cannot encode the serial number");
    // Writes into the certificate's own serial field, so the returned pointer needs no free and
    // serves only to detect failure.
    const ASN1_INTEGER* set = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    if (set == nullptr) fail("cannot set the serial number");
    if (X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kBackdateSeconds) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds) == nullptr) {
        fail("cannot set the validity period");
    }
    // Points into the certificate, so the entries are added in place and nothing is freed here.
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    check(X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>("Varnley simulator"),
                                     -1, -1, 0),
          "cannot set the organisation");
    check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                     -1, -1, 0),
          "cannot set the common name");
    // The certificate takes its own reference to the key; the caller's KeyPtr remains responsible
    // for its own.
    check(X509_set_pubkey(certificate.get(), key), "cannot set the public key");
    return certificate;
}

// The issuer's name must be set before signing because the signature covers it. For the CA,
// certificate and issuer are the same object, which makes it self-signed.
void sign(X509* certificate, X509* issuer, EVP_PKEY* issuer_key) {
    check(X509_set_issuer_name(certificate, X509_get_subject_name(issuer)),
          "cannot set the issuer");
    check(X509_sign(certificate, issuer_key, EVP_sha256()), "cannot sign the certificate");
}

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string memory_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO, so it is copied before the caller's BioPtr frees it.
    return std::string(data, static_cast<std::size_t>(size));
}

BioPtr open_for_reading(const std::filesystem::path& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"), &BIO_free);
    if (!bio) fail("cannot open " + path.string());
    return bio;
}

KeyPtr read_key(const std::filesystem::path& path) {
    // The temporary BioPtr lives until the end of this statement, so the file stays open during
    // the parse and is closed afterwards, also on failure.
    KeyPtr key(PEM_read_bio_PrivateKey(open_for_reading(path).get(), nullptr, nullptr, nullptr));
    if (!key) fail("cannot read the key in " + path.string());
    return key;
}

CertificatePtr read_certificate(const std::filesystem::path& path) {
    CertificatePtr certificate(
        PEM_read_bio_X509(open_for_reading(path).get(), nullptr, nullptr, nullptr));
    if (!certificate) fail("cannot read the certificate in " + path.string());
    return certificate;
}

}  // namespace

KeyAndCertificate load_or_make_authority(const std::filesystem::path& dir) {
    const auto certificate_file = dir / "ca.pem";
    const auto key_file = dir / "ca-key.pem";
    // With just one of the two files present, a new pair is made and overwrites it. The directory
    // must already exist, as nothing here creates it.
    if (std::filesystem::exists(certificate_file) && std::filesystem::exists(key_file)) {
        KeyAndCertificate loaded{read_key(key_file), read_certificate(certificate_file)};
        // A mismatched pair throws and leaves both files in place; issuing from it would give
        // server certificates that do not verify against ca.pem.
        if (X509_check_private_key(loaded.certificate.get(), loaded.key.get()) != 1) {
            fail("the CA in " + dir.string() + " does not match its key");
        }
        return loaded;
    }
    // The key comes first because new_certificate needs its public half; the null is filled on the
    // next line.
    KeyAndCertificate made{make_key(), nullptr};
    made.certificate = new_certificate(made.key.get(), "Varnley simulator CA");
    X509* ca = made.certificate.get();
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    sign(ca, ca, made.key.get());
    // The key first: a ca.pem without its key would be replaced at the next start.
    write_file_atomically(key_file, private_key_pem(made.key.get()), 0600);
    write_file_atomically(certificate_file, certificate_pem(ca));
    return made;
}

KeyAndCertificate make_server_certificate(const KeyAndCertificate& authority,
                                          const std::vector<std::string>& names) {
    if (names.empty()) throw std::runtime_error("the server certificate needs at least one name");
    std::string alt_names;
    for (const auto& name : names) {
        if (!alt_names.empty()) alt_names += ',';
        alt_names += subject_alt_name(name);
    }
    const std::string& first = names.front();
    const auto colon = first.find(':');
    // Only a known prefix is cut, so a bare "::1" keeps its colons in the common name, while
    // "DNS:localhost" becomes "localhost".
    const bool prefixed = first.starts_with("DNS:") || first.starts_with("IP:");
    KeyAndCertificate result{make_key(), nullptr};
    result.certificate =
        new_certificate(result.key.get(), prefixed ? first.substr(colon + 1) : first);
    X509* server = result.certificate.get();
    X509* ca = authority.certificate.get();
    add_extension(server, ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server, ca, NID_key_usage, "critical,digitalSignature");
    add_extension(server, ca, NID_ext_key_usage, "serverAuth");
    add_extension(server, ca, NID_subject_key_identifier, "hash");
    // Copies the CA's subject key identifier, which load_or_make_authority gives to each CA it
    // makes; "always" turns a missing one into an error.
    add_extension(server, ca, NID_authority_key_identifier, "keyid:always");
    add_extension(server, ca, NID_subject_alt_name, alt_names);
    sign(server, ca, authority.key.get());
    return result;
}

std::string private_key_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio) fail("cannot allocate a memory buffer");
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
          "cannot write the private key");
    return memory_text(bio.get());
}

std::string certificate_pem(X509* certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio) fail("cannot allocate a memory buffer");
    check(PEM_write_bio_X509(bio.get(), certificate), "cannot write the certificate");
    return memory_text(bio.get());
}

}  // namespace ombrix::sim
