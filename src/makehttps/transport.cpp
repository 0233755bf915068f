// The HTTPS transport. Each call has an easy handle to itself for the time of
// the request (from the pool, reset in between) and owns its header list and
// accumulator, so posts may run on many threads at once. StartTransport and
// StopTransport hold libcurl's global set-up and clean-up.
#include "text/textconv.h"
#include "makehttps/transport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "log/writelog.h"
#include "makehttps/castore.h"
#include "makehttps/handlepool.h"
#include "platform/platform.h"
#include "text/textconv.h"

namespace glanbox {

const HeaderMap g_mapJsonHeader{{"Content-Type", "application/json"}};
const HeaderMap g_mapTextHeader{{"Content-Type", "text/plain"}};

namespace {

constexpr size_t kHeaderLineBytes = 256;
constexpr long kConnectTimeoutSeconds = 3;
constexpr long kTotalTimeoutSeconds = 5;
// The whole transfer's limit; tests set a shorter one.
std::atomic<long> g_transferLimitSeconds{kTotalTimeoutSeconds};

struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
// The parsed CA bundle for one request; null when the bundle cannot be read.
using CaStoreRef = std::unique_ptr<X509_STORE, StoreFree>;

std::string HostBundlePath() {
    return plat::HostInstallDir() + plat::kPathSeparator + kCaBundleFileName;
}

// The host's trust for one request and a handle made under it.
struct RequestTrust {
    RequestTrust() : store(AcquireCaStore(HostBundlePath(), &generation)), handle(LeaseHandle(generation)) {}

    uint64_t generation = 0;
    CaStoreRef store;
    HandleLease handle;
};

// Makes the host's parsed bundle the only trust of the connection's TLS
// context. Without a bundle the request fails before connecting, with the
// code libcurl gives for a CA file it cannot read.
CURLcode InstallCaStore(CURL*, void* sslContext, void* store) {
    if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
    X509_STORE* shared = static_cast<X509_STORE*>(store);
    if (X509_STORE_up_ref(shared) != 1) return CURLE_OUT_OF_MEMORY;
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), shared);
    return CURLE_OK;
}

// Headers whose values the log may show: they describe the content and the
// client, never the user. Every other value may carry an id, a token or a
// phone number under a name nobody can foresee, so the log hides it.
bool ValueMayBeLogged(const char* name) {
    static constexpr const char* kHarmless[] = {
        "accept",           "accept-charset",   "accept-encoding", "accept-language",
        "cache-control",    "connection",       "content-encoding", "content-language",
        "content-length",   "content-type",     "user-agent",
    };
    const std::string_view given(name);
    auto sameLetter = [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    };
    for (std::string_view harmless : kHarmless)
        if (std::equal(given.begin(), given.end(), harmless.begin(), harmless.end(), sameLetter))
            return true;
    return false;
}

// "name:value" in line, cut at its last byte, as snprintf would print it
// (plain copies: every request builds its header lines, and MinGW's printf
// is dear).
void JoinHeader(char (&line)[kHeaderLineBytes], const char* name, const char* value) {
    size_t at = 0;
    for (const char* part : {name, ":", value}) {
        const size_t size = std::min(std::strlen(part), sizeof line - 1 - at);
        std::memcpy(line + at, part, size);
        at += size;
    }
    line[at] = '\0';
}

// Adds "name:value" to the list, cut at the line buffer's 255 bytes.
void AppendHeaderLine(HeaderList& list, const char* name, const char* value, bool logLine) {
    char line[kHeaderLineBytes];
    JoinHeader(line, name, value);
    if (logLine && LogLevelEnabled(LOG_INFO)) {
        char shown[kHeaderLineBytes];
        JoinHeader(shown, name, ValueMayBeLogged(name) ? value : "hidden");
        GLOG(LOG_INFO, "headinfo :%s", EscapeLineBreaks(shown).c_str());
    }
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (grown == nullptr) throw std::bad_alloc();
    list.release();
    list.reset(grown);
}

HeaderList BuildHeaderList(const HeaderMap& headers) {
    HeaderList list;
    for (const auto& [name, value] : headers) {
        if (name.empty()) break;
        if (value.empty()) continue;
        AppendHeaderLine(list, name.c_str(), value.c_str(), false);
    }
    return list;
}

// The host's headers in UTF-8, each value logged (hidden unless harmless).
// Unlike the library's own headers, an empty value is sent: "name:" is how a
// host asks libcurl to leave out a header it would add itself.
// The list of the library's JSON header, built once: libcurl only reads it.
const curl_slist* JsonHeaderList() {
    static const HeaderList list = BuildHeaderList(g_mapJsonHeader);
    return list.get();
}

HeaderList BuildWideHeaderList(const WideHeaderMap& headers) {
    HeaderList list;
    for (const auto& [name, value] : headers) {
        if (name.empty()) {
            GLOG(LOG_INFO, "headinfo fist null");
            break;
        }
        if (value == nullptr) {
            GLOG(LOG_INFO, "headinfo seconed null");
            continue;
        }
        AppendHeaderLine(list, WStringToUtf8(name).c_str(), Utf16ToUtf8(value).c_str(), true);
    }
    return list;
}

// The answer as libcurl hands it over, kept in pieces of a fixed size until
// the transfer is complete. A growing contiguous buffer would be copied at
// each growth, the old block held beside the new one (and, freed, not always
// handed back to the system), so an answer that runs into the limit would
// make the host hold about half as much again; pieces are never moved, and
// an answer past the limit is dropped having held no more than the limit.
class AnswerPieces {
public:
    size_t Take(const char* data, size_t bytes) {
        if (!WithinLimit(bytes)) return 0;
        try {
            for (size_t left = bytes; left > 0;) {
                if (pieces_.empty() || pieces_.back().size() == kPieceBytes) {
                    // The first piece grows with the answer: most answers
                    // are a few KiB, and a whole piece for each would be
                    // mapped and unmapped on every request.
                    pieces_.emplace_back();
                    if (pieces_.size() > 1) pieces_.back().reserve(kPieceBytes);
                }
                std::string& piece = pieces_.back();
                const size_t part = std::min(left, kPieceBytes - piece.size());
                piece.append(data, part);
                data += part;
                left -= part;
            }
        } catch (...) {
            return 0;
        }
        total_ += bytes;
        return bytes;
    }

    // The whole answer; each piece is let go once it is copied.
    std::string Join() {
        if (pieces_.size() == 1) return std::move(pieces_.front());
        std::string whole;
        whole.reserve(static_cast<size_t>(total_));
        for (std::string& piece : pieces_) {
            whole += piece;
            std::string().swap(piece);
        }
        pieces_.clear();
        return whole;
    }

private:
    static constexpr size_t kPieceBytes = 1u << 20;

    bool WithinLimit(size_t bytes) const { return total_ <= kMaxAnswerBytes && bytes <= kMaxAnswerBytes - total_; }

    std::vector<std::string> pieces_;
    uint64_t total_ = 0;
};

size_t TakePieces(char* data, size_t size, size_t count, void* pieces) {
    if (pieces == nullptr || data == nullptr || size == 0 || count > SIZE_MAX / size) return 0;
    return static_cast<AnswerPieces*>(pieces)->Take(data, size * count);
}

// The system proxy, when there is one; libcurl still applies no_proxy.
// Without one the handle is set back to libcurl's default, which looks for a
// proxy in the environment on every transfer, unless the platform's answer
// already looked at those variables: then it is told there is none. True
// when a proxy is used.
bool ApplySystemProxy(HandleLease& handle) {
    plat::ProxyAnswer proxy = plat::SystemProxy();
    std::optional<std::string> wanted;
    if (proxy.found && !proxy.text.empty()) wanted = std::move(proxy.text);
    else if (proxy.coversEnvironment) wanted = std::string();
    const bool used = wanted && !wanted->empty();
    if (wanted == handle.ProxyInUse()) return used;
    CURL* curl = handle.Curl();
    if (used) curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(curl, CURLOPT_PROXY, wanted ? wanted->c_str() : nullptr);
    handle.SetProxyInUse(std::move(wanted));
    return used;
}

// What runs before the exchange's own log lines: the caller's last work,
// then the note that the system proxy is used. It runs once: before the
// request, or, for last work on a kept connection, once the body is sent
// (see LastWork).
class ExchangeStart {
public:
    explicit ExchangeStart(const LastWork* lastWork) : lastWork_(lastWork) {}

    // Whether the run may wait for the body to be sent.
    void AllowWaiting(bool keptConnection) {
        waits_ = keptConnection && lastWork_ != nullptr && *lastWork_;
        startMs_ = plat::NowMonotonicMilliseconds();
    }
    bool Waits() const { return waits_; }
    void NoteProxy(bool used) { proxyUsed_ = used; }

    // A progress report: the body's bytes sent of its total, and the
    // answer's received.
    void Progress(curl_off_t sent, curl_off_t total, curl_off_t received) {
        if (ran_) return;
        if ((total > 0 && sent >= total) || received > 0 ||
            plat::NowMonotonicMilliseconds() - startMs_ >= kLastWorkDelayMs)
            Run();
    }

    void Run() {
        if (ran_) return;
        ran_ = true;
        if (lastWork_ != nullptr && *lastWork_) {
            try {
                (*lastWork_)();
            } catch (...) {
                // The caller's work never fails the post.
            }
        }
        if (proxyUsed_) GLOG(LOG_INFO, "use ie proxy");
    }

private:
    const LastWork* lastWork_;
    bool waits_ = false;
    bool proxyUsed_ = false;
    bool ran_ = false;
    int64_t startMs_ = 0;
};

int ReportProgress(void* start, curl_off_t, curl_off_t received, curl_off_t total, curl_off_t sent) {
    if (start != nullptr) static_cast<ExchangeStart*>(start)->Progress(sent, total, received);
    return 0;
}

// Options that are the same for every request, set once per pooled handle
// (it keeps them between requests).
void SetConstantOptions(CURL* curl, CURLSH* share) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, kCipherList);
    curl_easy_setopt(curl, CURLOPT_TLS13_CIPHERS, kTls13Suites);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT));
    // The host's bundle is the only trust: libcurl's built-in CA file and
    // directory (the system's store on Debian) are cleared, and the bundle,
    // parsed once for all requests, is installed into each TLS context.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, InstallCaStore);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, TakePieces);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A URL of another scheme would carry the body, token included, in
    // clear: libcurl refuses it before connecting.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, g_transferLimitSeconds.load(std::memory_order_relaxed));
    curl_easy_setopt(curl, CURLOPT_SHARE, share);
    curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, kMaxConnectionIdleSeconds);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ReportProgress);
}

// The request's own options; the constant ones first on a handle's first
// request. A handle that has made a request before keeps its connection.
void SetRequestOptions(RequestTrust& trust, const char* url, const curl_slist* headers, const char* body,
                       void* accumulator, ExchangeStart& start) {
    CURL* curl = trust.handle.Curl();
    const bool kept = !trust.handle.NeedsConstantOptions();
    if (!kept) {
        SetConstantOptions(curl, trust.handle.Share());
        trust.handle.MarkConstantOptionsSet();
    }
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, const_cast<curl_slist*>(headers));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, trust.store.get());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, accumulator);
    start.NoteProxy(ApplySystemProxy(trust.handle));
    start.AllowWaiting(kept);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &start);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, start.Waits() ? 0L : 1L);
}

// Step after a completed exchange: N, then the buffer or length mode.
void DeliverAnswer(const std::string& answer, char16_t* outBuf, uint32_t outSize,
                   std::u16string* outText, uint32_t* outBytes) {
    // A buffer with room for the longest text the answer can make (a unit
    // per byte and the terminator) takes it directly, without a copy made
    // on the way: the outcome is the one below, as the text then fits.
    const size_t length = std::strlen(answer.c_str());
    if (outBuf != nullptr && length + 1 < outSize / sizeof(char16_t)) {
        GLOG(LOG_INFO, "nLen:%d,", Utf8ToWBuffer(answer.c_str(), length, outBuf));
        return;
    }
    std::u16string wide;
    int32_t units = Utf8ToWString(answer, wide);
    GLOG(LOG_INFO, "nLen:%d,", units);
    const uint64_t bytes = (static_cast<uint64_t>(wide.size()) + 1) * sizeof(char16_t);
    if (outBuf != nullptr) {
        if (outSize > bytes) std::memcpy(outBuf, wide.c_str(), bytes);
        else GLOG(LOG_ERROR, "nLen:%d more than len: %d,", units, static_cast<int>(outSize));
    } else if (outBytes != nullptr) {
        *outBytes = static_cast<uint32_t>(bytes);
        if (outText != nullptr) *outText = std::move(wide);
    }
}

}  // namespace

namespace {

// Whether an accumulator of held bytes may take bytes more.
bool WithinAnswerLimit(uint64_t held, size_t bytes) {
    return held <= kMaxAnswerBytes && bytes <= kMaxAnswerBytes - held;
}

}  // namespace

size_t WriteToString(void* data, size_t size, size_t count, void* text) {
    if (text == nullptr || data == nullptr || size == 0) return 0;
    if (count > SIZE_MAX / size) return 0;
    std::string* answer = static_cast<std::string*>(text);
    if (!WithinAnswerLimit(answer->size(), size * count)) return 0;
    try {
        answer->append(static_cast<const char*>(data), size * count);
    } catch (...) {
        return 0;
    }
    return size * count;
}

size_t WriteToChunk(void* data, size_t size, size_t count, void* chunk) {
    if (chunk == nullptr || data == nullptr || size == 0) return 0;
    MemoryChunk* target = static_cast<MemoryChunk*>(chunk);
    if (count > SIZE_MAX / size) return 0;
    const size_t bytes = size * count;
    if (!WithinAnswerLimit(target->size, bytes)) return 0;
    // A sum that does not fit cannot be allocated: refuse it as a failed growth.
    if (target->size > SIZE_MAX - 1 - bytes) return 0;
    const size_t oldSize = static_cast<size_t>(target->size);
    char* grown = static_cast<char*>(std::realloc(target->data, oldSize + bytes + 1));
    if (grown == nullptr) return 0;
    std::memcpy(grown + oldSize, data, bytes);
    grown[oldSize + bytes] = '\0';
    target->data = grown;
    target->size = oldSize + bytes;
    return bytes;
}

namespace {

// The one post: url, body and header list as libcurl takes them; the answer
// is in answer when the result is 0.
int32_t PostOnce(const char* url, const char* body, const curl_slist* headers, std::string& answer,
                 const LastWork* lastWork = nullptr) {
    AnswerPieces pieces;
    ExchangeStart start(lastWork);
    RequestTrust trust;
    CURL* curl = trust.handle.Curl();
    if (curl == nullptr) {
        start.Run();
        return CURLE_FAILED_INIT;
    }
    SetRequestOptions(trust, url, headers, body, &pieces, start);
    if (!start.Waits()) start.Run();
    const CURLcode code = curl_easy_perform(curl);
    start.Run();
    if (code != CURLE_OK) trust.handle.Discard();
    else answer = pieces.Join();
    return code;
}

}  // namespace

int32_t PostReuqestCurl(const std::string& url, const std::string& body, char16_t* outBuf,
                        uint32_t outSize, const HeaderMap& headers, std::u16string* outText,
                        uint32_t* outBytes) {
    return PostReuqestCurl(url, body, outBuf, outSize, headers, outText, outBytes, LastWork());
}

int32_t PostReuqestCurl(const std::string& url, const std::string& body, char16_t* outBuf,
                        uint32_t outSize, const HeaderMap& headers, std::u16string* outText,
                        uint32_t* outBytes, const LastWork& lastWork) {
    std::string answer;
    int32_t code;
    {
        HeaderList own;
        const curl_slist* list = JsonHeaderList();
        if (headers != g_mapJsonHeader) {
            own = BuildHeaderList(headers);
            list = own.get();
        }
        code = PostOnce(url.c_str(), body.c_str(), list, answer, &lastWork);
    }
    if (code == CURLE_OK) DeliverAnswer(answer, outBuf, outSize, outText, outBytes);
    return code;
}

int32_t PostReuqestCurlW(const char16_t* url, const char16_t* body, const WideHeaderMap& headers,
                         char16_t** answer, uint32_t* count) {
    if (count != nullptr) *count = 0;
    std::string answer8;
    int32_t code;
    {
        HeaderList list = BuildWideHeaderList(headers);
        code = PostOnce(Utf16ToUtf8(url).c_str(), Utf16ToUtf8(body).c_str(), list.get(), answer8);
    }
    if (code != CURLE_OK || answer == nullptr) return code;
    const uint32_t units = static_cast<uint32_t>(Utf8ToWideAlloc(answer8.c_str(), answer));
    if (count != nullptr) *count = units;
    return code;
}

bool StartTransport() {
    return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
}

long TransferTimeLimitSeconds() { return g_transferLimitSeconds.load(std::memory_order_relaxed); }

void SetTransferTimeLimitForTests(long seconds) {
    g_transferLimitSeconds.store(seconds > 0 ? seconds : kTotalTimeoutSeconds, std::memory_order_relaxed);
    // The limit is among a handle's constant options: idle handles would
    // keep the old one.
    EmptyHandlePool();
}

void StopTransport() {
    ReleaseCaStore();
    EmptyHandlePool();
    curl_global_cleanup();
}

}  // namespace glanbox
