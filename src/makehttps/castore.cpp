#include "makehttps/castore.h"

#include <openssl/x509_vfy.h>

#include <chrono>
#include <mutex>

#include "platform/platform.h"

namespace glanbox {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRecheckInterval = std::chrono::seconds(1);

struct CachedStore {
    std::mutex mutex;
    X509_STORE* store = nullptr;
    std::string path;
    plat::FileIdentity stamp;
    Clock::time_point checkedAt;
    uint64_t generation = 1;
    ~CachedStore() { X509_STORE_free(store); }
};

// Made at the first request, after libcurl's global set-up has started
// OpenSSL, so it is destroyed before OpenSSL's own clean-up at exit.
CachedStore& Cache() {
    static CachedStore cache;
    return cache;
}

// The flags libcurl puts on the store it would have built, so that a chain
// is judged the same way: trusted certificates first, and an intermediate
// in the bundle may end a chain.
X509_STORE* ParseBundle(const std::string& path) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    if (X509_STORE_load_file(store, path.c_str()) != 1) {
        X509_STORE_free(store);
        return nullptr;
    }
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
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

// The cached store for path, parsed anew when the file changed; the caller
// holds the cache's lock.
X509_STORE* LookUp(CachedStore& cache, const std::string& path) {
    const Clock::time_point now = Clock::now();
    const bool samePath = cache.store != nullptr && cache.path == path;
    if (samePath && now - cache.checkedAt < kRecheckInterval) return ShareOf(cache.store);
    plat::FileIdentity stamp;
    if (!plat::PathIdentity(path, stamp)) {
        Forget(cache);
        return nullptr;
    }
    cache.checkedAt = now;
    if (samePath && stamp == cache.stamp) return ShareOf(cache.store);
    Forget(cache);
    cache.store = ParseBundle(path);
    if (cache.store == nullptr) return nullptr;
    ++cache.generation;
    cache.path = path;
    cache.stamp = stamp;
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
}

}  // namespace glanbox
