// The HTTPS transport: one POST per call, on a libcurl easy handle taken from
// the handle pool (makehttps/handlepool.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "glanboxmsghandle.h"

namespace glanbox {

// Request headers, sent in byte order of their names.
using HeaderMap = std::map<std::string, std::string>;

// Orders UTF-16 names by their code units.
struct WideNameLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const { return a < b; }
};
// Header name to a zero-terminated value the caller keeps alive for the call.
using WideHeaderMap = std::map<std::u16string, const char16_t*, WideNameLess>;

extern const HeaderMap g_mapJsonHeader;  // Content-Type: application/json
extern const HeaderMap g_mapTextHeader;  // Content-Type: text/plain

// TLS settings of every request.
inline constexpr const char kCipherList[] = "AESGCM:!RSA";
// The cipher list binds TLS 1.2 only; TLS 1.3 has suites of its own, held to
// AES-GCM as well.
inline constexpr const char kTls13Suites[] = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256";
// Requests go out over HTTPS and nothing else.
inline constexpr const char kAllowedProtocols[] = "https";
// The largest decoded answer either post routine accumulates.
inline constexpr uint64_t kMaxAnswerBytes = GLANBOX_MAX_ANSWER_BYTES;
// The CA bundle's file name inside the host installation directory.
inline constexpr const char kCaBundleFileName[] = "xaglanbox_cacert.pem";

// Answer accumulator of WriteToChunk: a malloc'd array of size + 1 bytes that
// always ends in a zero byte.
struct MemoryChunk {
    char* data = nullptr;
    uint64_t size = 0;
};

// libcurl write callbacks for callers that want one growing buffer (the post
// routines below keep their answers in fixed pieces instead, so that an
// answer that runs into the limit is never copied to a larger block). Each
// returns the bytes taken, or 0 (which makes
// libcurl stop with CURLE_WRITE_ERROR) for a null accumulator or data, an
// item size of 0, memory that cannot be had, or an answer that would grow
// past kMaxAnswerBytes. libcurl hands over the answer as it decodes it, a
// piece at a time, so the limit bounds what a compressed answer can make the
// host hold, however small it travelled.
std::size_t WriteToString(void* data, std::size_t size, std::size_t count, void* text);  // std::string*
std::size_t WriteToChunk(void* data, std::size_t size, std::size_t count, void* chunk);  // MemoryChunk*

// Buffer mode (outBuf non-null): the UTF-16 answer is copied when outSize > 2N.
// Length mode (outBuf null, outBytes non-null): 2N goes to outBytes and the
// answer to outText when given. With both null the answer is dropped.
// N counts the answer's UTF-16 units up to its first zero byte, plus one.
// Returns the libcurl code (0: completed, whatever the HTTP status); nothing
// is written on failure, which includes a URL that is not https (libcurl's
// CURLE_UNSUPPORTED_PROTOCOL, nothing sent) and an answer past
// kMaxAnswerBytes (CURLE_WRITE_ERROR). Header lines longer than 255 bytes are cut there.
int32_t PostReuqestCurl(const std::string& url, const std::string& body, char16_t* outBuf,
                        uint32_t outSize, const HeaderMap& headers, std::u16string* outText = nullptr,
                        uint32_t* outBytes = nullptr);

// The caller's last work before the exchange, typically its log lines about
// the request: on a kept connection it runs once the body is sent, while the
// answer is on its way, instead of before the request goes out. It runs
// before anything else the post writes to the log, so the log's order is
// the one it would have run first in. It runs before the request on a new
// handle; on a kept one whose body is not sent kLastWorkDelayMs into the
// exchange (its connection found closed, say), at libcurl's next progress
// report, which comes at least once a second: the log is never far behind
// a post that hangs. It runs exactly once, also when the post fails.
using LastWork = std::function<void()>;
inline constexpr int64_t kLastWorkDelayMs = 20;
int32_t PostReuqestCurl(const std::string& url, const std::string& body, char16_t* outBuf,
                        uint32_t outSize, const HeaderMap& headers, std::u16string* outText,
                        uint32_t* outBytes, const LastWork& lastWork);

// PostReuqestCurl for UTF-16 texts: url, body and headers are converted to
// UTF-8 (each header line logged, its value hidden unless harmless; a null
// value is left out, an empty one sent as "name:"), and the answer comes back
// as a new[]-allocated UTF-16 array (*answer is delete[]d and replaced on
// success); count receives N, or 0 on failure. A null url or body counts as
// empty; a null answer pointer drops the answer.
int32_t PostReuqestCurlW(const char16_t* url, const char16_t* body, const WideHeaderMap& headers,
                         char16_t** answer, uint32_t* count);

// The transport's process-wide start: libcurl's global set-up. False when
// libcurl cannot start; nothing may be posted then.
bool StartTransport();
// Its stop, after the last post: the parsed CA bundle and the pooled handles
// are let go, then libcurl's global clean-up.
void StopTransport();

// A whole transfer's time limit in seconds: 5 unless a test has set another
// with SetTransferTimeLimitForTests (0 restores 5; idle pooled handles are
// let go: set it while no request runs), so that a time-out is tested
// without waiting five seconds.
long TransferTimeLimitSeconds();
void SetTransferTimeLimitForTests(long seconds);

}  // namespace glanbox
