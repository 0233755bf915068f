// PEM text of a certificate, for both forms of the test cloud.
#include <openssl/pem.h>

#include "testcloud/certs.h"

namespace testcloud {

std::string CertificatePem(const X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, const_cast<X509*>(cert));
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

}  // namespace testcloud
