/*
 * Makes EC P-256 keys and X.509 v3 certificates in memory. Two self-signed authorities are each
 * made once, on first use, and then shared. Server certificates are made on each call and signed
 * by the issuer given. Each certificate gets its serial, validity, key and subject first, then its
 * issuer name and extensions, and is signed last.
 */
#include "testcloud/certs.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace testcloud {

namespace {

// Thirty days: 30 × 24 × 3600 = 2,592,000 seconds.
constexpr long kValiditySeconds = 30L * 24 * 3600;

PkeyPtr NewEcKey() {
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("cannot make an EC key");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // Issuer and subject go into the context so that extensions such as the key identifiers can be
    // derived from them.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) throw std::runtime_error("cannot make a certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509Ptr NewCertificate(EVP_PKEY* key, const char* commonName) {
    X509Ptr cert(X509_new());
    if (!cert) throw std::runtime_error("cannot make a certificate");
    // The version field counts from zero, so 2 means X.509 v3, the version that carries
    // extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 8-byte serial a positive ASN.1 integer.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from an hour back, so a checker whose clock runs a little behind still accepts the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Glanbox tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return cert;
}

void Sign(X509* cert, EVP_PKEY* issuerKey) {
    if (X509_sign(cert, issuerKey, EVP_sha256()) <= 0)
        throw std::runtime_error("cannot sign a certificate");
}

KeyedCert MakeAuthority(const char* commonName) {
    KeyedCert ca{NewEcKey(), nullptr};
    ca.cert = NewCertificate(ca.key.get(), commonName);
    X509_set_issuer_name(ca.cert.get(), X509_get_subject_name(ca.cert.get()));
    // Every extension must be in place before Sign, because the signature covers them.
    AddExtension(ca.cert.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca.cert.get(), ca.cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca.cert.get(), ca.cert.get(), NID_subject_key_identifier, "hash");
    Sign(ca.cert.get(), ca.key.get());
    return ca;
}

}  // namespace

const KeyedCert& HomeAuthority() {
    // A function-local static: built once, on the first call, then the same key and certificate
    // are returned on every later call.
    static const KeyedCert ca = MakeAuthority("Glanbox Test CA");
    return ca;
}

const KeyedCert& ForeignAuthority() {
    static const KeyedCert ca = MakeAuthority("Glanbox Foreign CA");
    return ca;
}

KeyedCert MakeServerCertificate(const KeyedCert& issuer) {
    KeyedCert leaf{NewEcKey(), nullptr};
    leaf.cert = NewCertificate(leaf.key.get(), "127.0.0.1");
    X509_set_issuer_name(leaf.cert.get(), X509_get_subject_name(issuer.cert.get()));
    X509* ca = issuer.cert.get();
    AddExtension(leaf.cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(leaf.cert.get(), ca, NID_key_usage, "critical,digitalSignature");
    AddExtension(leaf.cert.get(), ca, NID_ext_key_usage, "serverAuth");
    AddExtension(leaf.cert.get(), ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // keyid:always copies the issuer's subject key identifier, which MakeAuthority gives each
    // authority.
    AddExtension(leaf.cert.get(), ca, NID_authority_key_identifier, "keyid:always");
    Sign(leaf.cert.get(), issuer.key.get());
    return leaf;
}

}  // namespace testcloud
