/*
 * Runs an HTTPS server on a loopback port that records every request and answers it from a
 * responder callback, a per-path answer set by the test, or a default answer. The constructor has
 * a leaf certificate made for the home or the foreign authority, builds an OpenSSL context for the
 * chosen TLS variant, writes the home authority's PEM into the host directory, and only then
 * starts the listener. Each connection thread handshakes, counts the connection and serves
 * requests until one is not kept alive. All shared state in Impl is guarded by its mutex, and its
 * condition variable wakes both request waiters and delayed answers.
 */
#include "testcloud/testcloud.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "testcloud/certs.h"
#include "testcloud/listener.h"

namespace testcloud {

namespace {

// A header is abandoned once more than 64 KiB have arrived without the blank line, and a declared
// body over 256 MiB ends the connection.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 256 * 1024 * 1024;

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Checks the trimmed name's length, then compares the bytes up to the colon without regard to
// case, so "content-length: 5" matches "Content-Length" (14 characters on both sides).
bool NameIs(const std::string& line, const char* name) {
    size_t colon = line.find(':');
    return colon != std::string::npos && Trim(line.substr(0, colon)).size() == strlen(name) &&
           strncasecmp(line.c_str(), name, colon) == 0;
}

std::string ValueOf(const std::string& line) {
    size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : Trim(line.substr(colon + 1));
}

// Only these four statuses have their own phrase; any other status gets the word "Status".
const char* ReasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

SslCtxPtr MakeContext(TlsVariant variant, const KeyedCert& leaf) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) throw std::runtime_error("SSL_CTX_new failed");
    SSL_CTX* c = ctx.get();
    switch (variant) {
        case TlsVariant::Tls11Only:
            // TLS 1.1 needs SHA-1 signatures, which only security level 0 allows.
            SSL_CTX_set_security_level(c, 0);
            SSL_CTX_set_cipher_list(c, "DEFAULT:@SECLEVEL=0");
            SSL_CTX_set_min_proto_version(c, TLS1_1_VERSION);
            SSL_CTX_set_max_proto_version(c, TLS1_1_VERSION);
            break;
        case TlsVariant::NonGcmOnly:
            SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
            SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
            // TLS 1.2 only, with suites that all use CBC or ChaCha20-Poly1305 and none that uses
            // GCM.
            SSL_CTX_set_cipher_list(c,
                                    "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384:"
                                    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-SHA");
            break;
        case TlsVariant::Tls13ChaChaOnly:
            SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
            SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
            SSL_CTX_set_ciphersuites(c, "TLS_CHACHA20_POLY1305_SHA256");
            break;
        case TlsVariant::Normal:
        case TlsVariant::ForeignCa:
            SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
            break;
    }
    if (SSL_CTX_use_certificate(c, leaf.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(c, leaf.key.get()) != 1)
        throw std::runtime_error("cannot load the server certificate");
    return ctx;
}

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Writes in pieces of at most 1 MiB because SSL_write takes an int length; any failed or
// zero-length write gives false.
bool SslWriteAll(SSL* ssl, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        int n = SSL_write(ssl, data.data() + sent, static_cast<int>(std::min<size_t>(data.size() - sent, 1 << 20)));
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads one request from the connection: request line, header lines and a
// Content-Length body, answering "Expect: 100-continue" on the way.
bool ReadRequest(SSL* ssl, CloudRequest& request) {
    std::string data;
    char chunk[16384];
    size_t headerEnd;
    // Reads until the blank line that ends the header; bytes that arrived past it already belong
    // to the body and are kept.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxHeaderBytes) return false;
        int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0) return false;
        data.append(chunk, static_cast<size_t>(n));
    }
    std::string head = data.substr(0, headerEnd);
    std::string body = data.substr(headerEnd + 4);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    size_t space1 = requestLine.find(' ');
    size_t space2 = requestLine.rfind(' ');
    // The method runs up to the first space and the target lies between the first and the last
    // space, so "GET /a?b HTTP/1.1" gives GET and /a?b; a line with only one space fails.
    if (space1 == std::string::npos || space2 <= space1) return false;
    request.method = requestLine.substr(0, space1);
    request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    size_t contentLength = 0;
    bool expectContinue = false;
    // lineEnd marks the CRLF in front of each header line. std::stoull throws on a Content-Length
    // that is not a number, and the listener's catch then ends the connection; when Content-Length
    // repeats, the last value wins.
    while (lineEnd != std::string::npos) {
        size_t next = head.find("\r\n", lineEnd + 2);
        std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        request.headerLines.push_back(line);
        if (NameIs(line, "Content-Length")) contentLength = std::stoull(ValueOf(line));
        if (NameIs(line, "Expect") && strcasecmp(ValueOf(line).c_str(), "100-continue") == 0)
            expectContinue = true;
        lineEnd = next;
    }
    if (contentLength > kMaxBodyBytes) return false;
    // The interim 100 Continue goes out only while some of the body has yet to arrive.
    if (expectContinue && body.size() < contentLength &&
        !SslWriteAll(ssl, "HTTP/1.1 100 Continue\r\n\r\n"))
        return false;
    while (body.size() < contentLength) {
        int n = SSL_read(ssl, chunk, static_cast<int>(std::min(sizeof chunk, contentLength - body.size())));
        if (n <= 0) return false;
        body.append(chunk, static_cast<size_t>(n));
    }
    // Drops any bytes read past the declared length.
    body.resize(contentLength);
    request.body = std::move(body);
    return true;
}

// Content-Length always follows the body's size; extra header lines come after the generated ones,
// so a name given in both appears twice.
std::string ResponseBytes(const CloudAnswer& answer, bool keepAlive) {
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + ReasonPhrase(answer.status) + "\r\n";
    if (!answer.contentType.empty()) out += "Content-Type: " + answer.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    if (!keepAlive) out += "Connection: close\r\n";
    for (const std::string& line : answer.extraHeaderLines) out += line + "\r\n";
    out += "\r\n";
    out += answer.body;
    return out;
}

}  // namespace

struct TestCloud::Impl {
    std::string caFile;
    SslCtxPtr ctx;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, CloudAnswer> answers;
    // Until DefaultAnswer is called, a path with no answer of its own gets status 404.
    CloudAnswer defaultAnswer{404, "no answer for this path", "text/plain", 0, {}};
    Responder responder;
    std::vector<CloudRequest> requests;
    bool keepAlive = false;
    ConnectionCounts counts;
    std::unique_ptr<Listener> listener;

    void Serve(int fd);
    // Reads and answers one request; true when the connection stays open.
    bool ServeRequest(SSL* ssl);
    // Waits delayMs unless the cloud stops first; false when it stops.
    bool Delay(int delayMs);
};

// wait_for returns the predicate's value, so the result is true when the time ran out while the
// cloud was still running.
bool TestCloud::Impl::Delay(int delayMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return !changed.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stopping; });
}

void TestCloud::Impl::Serve(int fd) {
    // Answers go out at once, as a web server sends them; without this a
    // kept connection waits for the client's delayed acknowledgement.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++counts.accepted;
    }
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    // A failed handshake counts as accepted but as neither kind of handshake.
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
        ERR_clear_error();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A session the client resumed counts as a resumed handshake, any other as a full one.
        ++(SSL_session_reused(ssl.get()) == 1 ? counts.resumedHandshakes : counts.fullHandshakes);
    }
    while (ServeRequest(ssl.get())) {
    }
    ERR_clear_error();
}

bool TestCloud::Impl::ServeRequest(SSL* ssl) {
    CloudRequest request;
    if (!ReadRequest(ssl, request)) return false;
    // The responder is copied under the lock and called outside it, so a slow responder, or one
    // that calls back into the cloud, holds up neither other connections nor the lock.
    Responder respond;
    {
        std::lock_guard<std::mutex> lock(mutex);
        respond = responder;
    }
    std::optional<CloudAnswer> given;
    if (respond) given = respond(request);
    CloudAnswer answer;
    bool keep;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = answers.find(request.Path());
        // A responder's answer wins over the path's answer, which wins over the default; the
        // lookup uses the path without its query string.
        answer = given ? *given : found != answers.end() ? found->second : defaultAnswer;
        // The connection stays open only when keep-alive is on and the client did not send
        // "Connection: close".
        keep = keepAlive && strcasecmp(request.Header("Connection").c_str(), "close") != 0;
        // Recorded before the answer is sent, so WaitForRequests can return while a delayed answer
        // is still pending.
        requests.push_back(std::move(request));
    }
    changed.notify_all();
    // A delay cut short because the cloud stops ends the connection without an answer.
    if (answer.delayMs > 0 && !Delay(answer.delayMs)) return false;
    if (!SslWriteAll(ssl, ResponseBytes(answer, keep))) return false;
    if (!keep) SSL_shutdown(ssl);
    return keep;
}

TestCloud::TestCloud(const std::string& hostDir, TlsVariant variant) : impl_(new Impl) {
    const KeyedCert& issuer = variant == TlsVariant::ForeignCa ? ForeignAuthority() : HomeAuthority();
    KeyedCert leaf = MakeServerCertificate(issuer);
    impl_->ctx = MakeContext(variant, leaf);
    impl_->caFile = hostDir + "/" + kCaBundleName;
    std::ofstream out(impl_->caFile, std::ios::binary | std::ios::trunc);
    out << CertificatePem(HomeAuthority().cert.get());
    out.close();
    if (!out) throw std::runtime_error("cannot write " + impl_->caFile);
    Impl* impl = impl_.get();
    // The handler keeps the raw Impl pointer; the destructor's Stop joins every handler before
    // impl_ is freed.
    impl_->listener = std::make_unique<Listener>([impl](int fd) { impl->Serve(fd); });
}

// stopping is set and waiters are woken first so delayed answers give up; Stop then shuts the
// sockets down so that handlers blocked in a read return.
TestCloud::~TestCloud() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    impl_->listener->Stop();
}

void TestCloud::Answer(const std::string& path, const CloudAnswer& answer) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->answers[path] = answer;
}

void TestCloud::SetResponder(Responder responder) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->responder = std::move(responder);
}

void TestCloud::DefaultAnswer(const CloudAnswer& answer) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->defaultAnswer = answer;
}

void TestCloud::SetKeepAlive(bool keepAlive) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->keepAlive = keepAlive;
}

ConnectionCounts TestCloud::Counts() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->counts;
}

void TestCloud::ClearCounts() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->counts = ConnectionCounts{};
}

std::string TestCloud::BaseUrl() const {
    return "https://127.0.0.1:" + std::to_string(Port());
}

uint16_t TestCloud::Port() const {
    return impl_->listener->Port();
}

std::string TestCloud::CaFile() const {
    return impl_->caFile;
}

std::vector<CloudRequest> TestCloud::Requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

std::size_t TestCloud::RequestCount() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests.size();
}

// Waits on the condition variable that each recorded request notifies; false means the timeout
// passed with fewer than count requests recorded.
bool TestCloud::WaitForRequests(std::size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return impl_->requests.size() >= count; });
}

void TestCloud::ClearRequests() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->requests.clear();
}

}  // namespace testcloud
