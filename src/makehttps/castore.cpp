#include "makehttps/castore.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "platform/platform.h"

namespace glanbox {

namespace {

constexpr int64_t kRecheckIntervalMs = 1000;

struct CachedStore {
    std::mutex mutex;
    X509_STORE* store = nullptr;
    std::string path;
    plat::FileIdentity stamp;
    int64_t checkedAtMs = 0;
    // The bundle last found unusable (not a regular file, too large, no
    // certificate), by path and file identity: it is not read again until
    // it changes, so a bad bundle costs each request a look, not a parse.
    std::string failedPath;
    plat::FileIdentity failedStamp;
    uint64_t generation = 1;
    ~CachedStore() { X509_STORE_free(store); }
};

// Made at the first request, after libcurl's global set-up has started
// OpenSSL, so it is destroyed before OpenSSL's own clean-up at exit.
CachedStore& Cache() {
    static CachedStore cache;
    return cache;
}

// OpenSSL works out a certificate's extensions the first time a chain needs
// them and keeps the result in the certificate. Threads that verify against
// one shared store would race on that first time (OpenSSL 3.0 checks whether
// it is done without a lock), so it is done here, before the store is shared.
void CacheExtensions(X509_STORE* store) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (certificate != nullptr) X509_get_extension_flags(certificate);
    }
}

// Adds every certificate and revocation list of the PEM text to store, as
// libcurl's loading of a CA file does; false when the text holds none.
bool AddPemObjects(X509_STORE* store, const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return false;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (infos == nullptr) return false;
    int added = 0;
    bool failed = false;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 != nullptr) {
            if (X509_STORE_add_cert(store, info->x509) != 1) failed = true;
            ++added;
        }
        if (info->crl != nullptr) {
            if (X509_STORE_add_crl(store, info->crl) != 1) failed = true;
            ++added;
        }
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    // The reader's note that the text ended is no failure of a later call.
    ERR_clear_error();
    return added > 0 && !failed;
}

// The flags libcurl puts on the store it would have built, so that a chain
// is judged the same way: trusted certificates first, and an intermediate
// in the bundle may end a chain.
X509_STORE* ParseBundle(const std::string& pem) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    if (!AddPemObjects(store, pem)) {
        X509_STORE_free(store);
        return nullptr;
    }
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    CacheExtensions(store);
    return store;
}

void Forget(CachedStore& cache) {
    if (cache.store != nullptr) ++cache.generation;
    X509_STORE_free(cache.store);
    cache.store = nullptr;
    cache.path.clear();
}

X509_STORE* ShareOf(X509_STORE* store) {
    if (store != nullptr && X509_STORE_up_ref(store) != 1) return nullptr;
    return store;
}

bool KnownBad(const CachedStore& cache, const std::string& path, const plat::FileIdentity& stamp) {
    return cache.failedPath == path && stamp == cache.failedStamp;
}

void RememberBad(CachedStore& cache, const std::string& path, const plat::FileIdentity& stamp) {
    cache.failedPath = path;
    cache.failedStamp = stamp;
}

// The cached store for path, parsed anew when the file changed; the caller
// holds the cache's lock. The bundle is read in one bounded, non-blocking
// read and parsed from memory, so nothing under the lock can wait on the
// file or take long over it.
X509_STORE* LookUp(CachedStore& cache, const std::string& path) {
    const int64_t now = plat::NowMonotonicMilliseconds();
    const bool samePath = cache.store != nullptr && cache.path == path;
    if (samePath && now - cache.checkedAtMs < kRecheckIntervalMs) return ShareOf(cache.store);
    plat::FileIdentity stamp;
    if (!plat::PathIdentity(path, stamp)) {
        Forget(cache);
        return nullptr;
    }
    cache.checkedAtMs = now;
    if (samePath && stamp == cache.stamp) return ShareOf(cache.store);
    Forget(cache);
    if (KnownBad(cache, path, stamp)) return nullptr;
    std::string pem;
    plat::FileIdentity read;
    const plat::FileRead result = plat::ReadRegularFile(path, kMaxCaBundleBytes, pem, read);
    if (result != plat::FileRead::Done) {
        if (result != plat::FileRead::Missing && result != plat::FileRead::Failed) RememberBad(cache, path, read);
        return nullptr;
    }
    cache.store = ParseBundle(pem);
    if (cache.store == nullptr) {
        RememberBad(cache, path, read);
        return nullptr;
    }
    ++cache.generation;
    cache.path = path;
    cache.stamp = read;
    return ShareOf(cache.store);
}

}  // namespace

X509_STORE* AcquireCaStore(const std::string& path, uint64_t* generation) {
    CachedStore& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    X509_STORE* store = LookUp(cache, path);
    if (generation != nullptr) *generation = cache.generation;
    return store;
}

void ReleaseCaStore() {
    CachedStore& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    Forget(cache);
    cache.failedPath.clear();
}

}  // namespace glanbox
