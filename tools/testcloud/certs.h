// Certificates of the test cloud, made in memory with OpenSSL at first use.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace testcloud {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

struct KeyedCert {
    PkeyPtr key;
    X509Ptr cert;
};

// The authority whose certificate tests install as the CA bundle.
const KeyedCert& HomeAuthority();
// An authority that nobody trusts.
const KeyedCert& ForeignAuthority();
// A server certificate for 127.0.0.1 and localhost, signed by issuer.
KeyedCert MakeServerCertificate(const KeyedCert& issuer);
// PEM text of a certificate.
std::string CertificatePem(const X509* cert);

}  // namespace testcloud
