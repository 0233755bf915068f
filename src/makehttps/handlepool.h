// A small pool of libcurl easy handles, so that posts made one after another
// keep their connections, TLS sessions and resolved names.
//
// A handle serves one request at a time. It keeps its options between
// requests: the transport sets the constant ones once, on the handle's first
// request, and the request's own ones (URL, body, headers, answer, trust,
// proxy) every time. Besides, libcurl keeps per handle its live connections,
// the TLS session and DNS caches and the share of resolved names. Handles belong to the trust they were made
// under: when the CA bundle is parsed anew, idle handles, with their
// connections and TLS sessions, are dropped, and handles still busy are
// dropped when they come back.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace glanbox {

class PooledHandle;

// One handle on loan for one request; given back to the pool when destroyed.
class HandleLease {
public:
    explicit HandleLease(std::unique_ptr<PooledHandle> handle);
    ~HandleLease();
    HandleLease(HandleLease&&) noexcept;
    HandleLease& operator=(HandleLease&&) = delete;
    HandleLease(const HandleLease&) = delete;
    HandleLease& operator=(const HandleLease&) = delete;

    // Null when no handle could be made.
    CURL* Curl() const;
    // The share for CURLOPT_SHARE (resolved names); null for a handle that
    // keeps its caches to itself.
    CURLSH* Share() const;
    // The handle is cleaned up instead of going back to the pool: after a
    // failed transfer nothing of its state is to serve another request.
    void Discard();
    // Whether the handle's constant options are still to be set (its first
    // request); the transport marks them set once it has set them.
    bool NeedsConstantOptions() const;
    void MarkConstantOptionsSet();
    // What the handle was last told about proxies: nothing (libcurl looks
    // for one in the environment), "" (none), or the proxy to use.
    const std::optional<std::string>& ProxyInUse() const;
    void SetProxyInUse(std::optional<std::string> proxy);

private:
    std::unique_ptr<PooledHandle> handle_;
    bool discard_ = false;
};

// Idle handles kept at most, and how long a kept connection may stay unused.
// A host posts from up to about eight threads at once; a handle given back
// beyond the limit is closed with its connection, and the next request on
// the thread that lacks it pays a new TCP and TLS handshake (with four, eight
// threads made a handshake on most requests).
inline constexpr std::size_t kMaxIdleHandles = 8;
inline constexpr long kMaxConnectionIdleSeconds = 60;

// A handle for a request verified under the CA trust numbered trustGeneration
// (see AcquireCaStore). A newer number than the pool has seen drops every idle
// handle first.
HandleLease LeaseHandle(uint64_t trustGeneration);

// Closes every idle handle and the share; before libcurl's global clean-up.
void EmptyHandlePool();

// Idle handles now in the pool.
std::size_t IdleHandleCount();

// With reuse off every request gets a handle of its own that is destroyed
// after it, as if there were no pool. Only for measuring the pool's gain.
void SetHandleReuse(bool reuse);

}  // namespace glanbox
