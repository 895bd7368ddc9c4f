/*
 * Builds a self-signed CA and CA-signed server and client certificates with OpenSSL, each returned
 * as PEM text. make_cert fills in serial, validity, key and names; add_extension attaches
 * extensions worked out against the issuer; sign comes last, as the signature covers everything
 * added before it. OpenSSL objects are held by unique_ptrs with their free functions, and only the
 * CA's key and certificate stay, in Keys, for later issuing.
 */
#include "support/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace holvex::test {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// Turns an OpenSSL failure into std::runtime_error naming the step.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Pkey new_key() {
    Pkey key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// Writes the key as unencrypted PEM, with no cipher or password, into a memory BIO.
std::string key_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // data points into the BIO, so it is copied before BIO_free.
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(PEM_write_bio_X509(bio, cert) == 1, "certificate PEM");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are both set so "hash" can read the subject's public key and
    // "keyid:always" the issuer's subject key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// An unsigned certificate for `key` with the given subject entries, issued
// by `issuer` (by itself when issuer is null).
Cert make_cert(EVP_PKEY* key, const std::vector<std::pair<std::string, std::string>>& subject, X509* issuer) {
    Cert cert(X509_new());
    // Version value 2 means X.509 v3, which extensions need.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit serial a positive DER integer.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from an hour ago to a day ahead, in seconds from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    for (const auto& [field, value] : subject)
        X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    // With no issuer the certificate is self-issued: its issuer name is its own subject.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

void sign(X509* cert, EVP_PKEY* key) {
    check(X509_sign(cert, key, EVP_sha256()) > 0, "signing");
}

}  // namespace

// Defined here so the header needs no OpenSSL types.
struct TestCa::Keys {
    Pkey key;
    Cert cert;
};

TestCa::TestCa(const std::string& common_name) : keys_(std::make_unique<Keys>()) {
    keys_->key = new_key();
    keys_->cert = make_cert(keys_->key.get(), {{"CN", common_name}}, nullptr);
    X509* c = keys_->cert.get();
    add_extension(c, c, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    // Must come before the authority key identifier: on a self-signed certificate keyid:always
    // copies this certificate's own identifier.
    add_extension(c, c, NID_subject_key_identifier, "hash");
    add_extension(c, c, NID_authority_key_identifier, "keyid:always");
    sign(c, keys_->key.get());
    ca_ = {pem_of(c), key_pem(keys_->key.get())};
}

TestCa::~TestCa() = default;

CertifiedKey TestCa::issue_server(const std::vector<std::string>& dns_names,
                                  const std::vector<std::string>& ip_addresses) const {
    Pkey key = new_key();
    // CN is the first DNS name, or "server" when there is none.
    Cert cert = make_cert(key.get(), {{"CN", dns_names.empty() ? "server" : dns_names.front()}}, keys_->cert.get());
    std::string san;
    for (const auto& d : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + d;
    for (const auto& ip : ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
    X509* c = cert.get();
    add_extension(c, keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(c, keys_->cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(c, keys_->cert.get(), NID_ext_key_usage, "serverAuth");
    add_extension(c, keys_->cert.get(), NID_subject_alt_name, san);
    add_extension(c, keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
    // Signed with the CA's key, while the new key only goes into the certificate.
    sign(c, keys_->key.get());
    return {pem_of(c), key_pem(key.get())};
}

CertifiedKey TestCa::issue_client(const std::string& user, const std::vector<std::string>& groups) const {
    Pkey key = new_key();
    std::vector<std::pair<std::string, std::string>> subject;
    // One O entry per group, in order, before CN: user "dev" with groups {"ops","qa"} gets O=ops,
    // O=qa, CN=dev.
    for (const auto& g : groups) subject.emplace_back("O", g);
    subject.emplace_back("CN", user);
    Cert cert = make_cert(key.get(), subject, keys_->cert.get());
    X509* c = cert.get();
    add_extension(c, keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(c, keys_->cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(c, keys_->cert.get(), NID_ext_key_usage, "clientAuth");
    add_extension(c, keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
    sign(c, keys_->key.get());
    return {pem_of(c), key_pem(key.get())};
}

}  // namespace holvex::test
