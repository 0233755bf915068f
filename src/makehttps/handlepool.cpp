#include "makehttps/handlepool.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace glanbox {

namespace {

constexpr int64_t kMaxIdleMs = kMaxConnectionIdleSeconds * 1000;

// Resolved names shared by the handles of one trust. Connections and TLS
// sessions stay per handle, so neither moves between threads: OpenSSL hands
// a shared session's parts from thread to thread through reference counts
// that a thread checker cannot follow, and a handle used one request after
// another keeps its own session for the next connection anyway.
class NameShare {
public:
    NameShare() : share_(curl_share_init()) {
        if (share_ == nullptr) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, Lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, Unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    // Every handle that used the share is cleaned up before this runs.
    ~NameShare() { curl_share_cleanup(share_); }
    NameShare(const NameShare&) = delete;
    NameShare& operator=(const NameShare&) = delete;

    CURLSH* Get() const { return share_; }

private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<NameShare*>(self)->locks_.at(static_cast<size_t>(data)).lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<NameShare*>(self)->locks_.at(static_cast<size_t>(data)).unlock();
    }

    CURLSH* share_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace

// An easy handle with the share it is to use (set with the request's options)
// and the trust it serves.
class PooledHandle {
public:
    PooledHandle(std::shared_ptr<NameShare> share, uint64_t generation)
        : curl_(curl_easy_init()), share_(std::move(share)), generation_(generation) {}
    // The handle leaves the share before the share can go.
    ~PooledHandle() { curl_easy_cleanup(curl_); }
    PooledHandle(const PooledHandle&) = delete;
    PooledHandle& operator=(const PooledHandle&) = delete;

    CURL* Curl() const { return curl_; }
    CURLSH* Share() const { return share_ != nullptr ? share_->Get() : nullptr; }
    uint64_t Generation() const { return generation_; }
    bool Pooled() const { return share_ != nullptr; }
    int64_t idleSinceMs = 0;
    bool constantOptionsSet = false;
    std::optional<std::string> proxy;

private:
    CURL* curl_;
    std::shared_ptr<NameShare> share_;
    uint64_t generation_;
};

namespace {

using Handles = std::vector<std::unique_ptr<PooledHandle>>;

struct Pool {
    // Room for every idle handle, so that giving one back never allocates.
    Pool() { idle.reserve(kMaxIdleHandles); }

    std::mutex mutex;
    Handles idle;  // the most recently used last
    std::shared_ptr<NameShare> share;
    uint64_t generation = 0;
    bool reuse = true;
};

// Made at the first request, after libcurl's global set-up, so that it is
// destroyed before OpenSSL's own clean-up at exit.
Pool& ThePool() {
    static Pool pool;
    return pool;
}

// Moves the handles idle for longer than a connection may be kept into gone.
void TakeExpired(Pool& pool, int64_t now, Handles& gone) {
    auto fresh = [now](const std::unique_ptr<PooledHandle>& handle) { return now - handle->idleSinceMs <= kMaxIdleMs; };
    auto firstExpired = std::stable_partition(pool.idle.begin(), pool.idle.end(), fresh);
    for (auto it = firstExpired; it != pool.idle.end(); ++it) gone.push_back(std::move(*it));
    pool.idle.erase(firstExpired, pool.idle.end());
}

// A newer trust: what was verified under the old one is left behind.
void AdoptGeneration(Pool& pool, uint64_t generation, Handles& gone) {
    for (auto& handle : pool.idle) gone.push_back(std::move(handle));
    pool.idle.clear();
    pool.share.reset();
    pool.generation = generation;
}

std::unique_ptr<PooledHandle> TakeOrMake(Pool& pool, uint64_t generation, Handles& gone) {
    if (!pool.reuse || generation < pool.generation)
        return std::make_unique<PooledHandle>(nullptr, generation);
    if (generation > pool.generation) AdoptGeneration(pool, generation, gone);
    TakeExpired(pool, plat::NowMonotonicMilliseconds(), gone);
    if (!pool.idle.empty()) {
        std::unique_ptr<PooledHandle> handle = std::move(pool.idle.back());
        pool.idle.pop_back();
        return handle;
    }
    if (pool.share == nullptr) pool.share = std::make_shared<NameShare>();
    return std::make_unique<PooledHandle>(pool.share, generation);
}

// A handle that is not kept is cleaned up on return, after the lock is
// released (a parameter outlives the function's locals).
void GiveBack(std::unique_ptr<PooledHandle> handle, bool discard) {
    if (discard) return;
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    const bool keep = handle->Curl() != nullptr && handle->Pooled() && pool.reuse &&
                      handle->Generation() == pool.generation && pool.idle.size() < kMaxIdleHandles;
    if (!keep) return;
    handle->idleSinceMs = plat::NowMonotonicMilliseconds();
    pool.idle.push_back(std::move(handle));
}

}  // namespace

HandleLease::HandleLease(std::unique_ptr<PooledHandle> handle) : handle_(std::move(handle)) {}

HandleLease::HandleLease(HandleLease&& other) noexcept
    : handle_(std::move(other.handle_)), discard_(other.discard_) {}

void HandleLease::Discard() {
    discard_ = true;
}

HandleLease::~HandleLease() {
    if (handle_ != nullptr) GiveBack(std::move(handle_), discard_);
}

bool HandleLease::NeedsConstantOptions() const {
    return handle_ != nullptr && !handle_->constantOptionsSet;
}

void HandleLease::MarkConstantOptionsSet() {
    if (handle_ != nullptr) handle_->constantOptionsSet = true;
}

const std::optional<std::string>& HandleLease::ProxyInUse() const {
    static const std::optional<std::string> kNothing;
    return handle_ != nullptr ? handle_->proxy : kNothing;
}

void HandleLease::SetProxyInUse(std::optional<std::string> proxy) {
    if (handle_ != nullptr) handle_->proxy = std::move(proxy);
}

CURL* HandleLease::Curl() const {
    return handle_ != nullptr ? handle_->Curl() : nullptr;
}

CURLSH* HandleLease::Share() const {
    return handle_ != nullptr ? handle_->Share() : nullptr;
}

HandleLease LeaseHandle(uint64_t trustGeneration) {
    Handles gone;  // cleaned up after the lock is released
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    return HandleLease(TakeOrMake(pool, trustGeneration, gone));
}

void EmptyHandlePool() {
    Handles gone;
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    AdoptGeneration(pool, 0, gone);
}

std::size_t IdleHandleCount() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    return pool.idle.size();
}

void SetHandleReuse(bool reuse) {
    Handles gone;
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.reuse = reuse;
    if (!reuse) AdoptGeneration(pool, pool.generation, gone);
}

}  // namespace glanbox
