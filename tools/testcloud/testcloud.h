// A local stand-in for the feed board's cloud: an HTTPS server on 127.0.0.1
// that tests (and the demo) talk to instead of the real service.
//
// Usage in a test:
//
//     TempDir host;                              // tests/support/testsupport.h
//     TestCloud cloud(host.Path());              // writes host/xaglanbox_cacert.pem
//     cloud.Answer("/glanbox/channel/x", 200, R"({"code":"0"})");
//     setenv("GLANBOX_HOST_DIR", host.Path().c_str(), 1);
//     ... post to cloud.BaseUrl() + "/glanbox/channel/x?nsp_svc=..." ...
//     std::vector<CloudRequest> seen = cloud.Requests();
//
// The constructor returns once the server listens. Every server of a process
// is signed by one certificate authority made at first use (EC P-256); its
// certificate is the file the constructor writes into hostDir, so several
// servers may share one host directory. The ForeignCa variant's certificate
// comes from a second authority that is written nowhere.
//
// By default each connection carries one request and is closed after the
// answer (Connection: close); with SetKeepAlive(true) a connection serves
// request after request until the client closes it or asks to. The cloud
// counts the TCP connections it accepted and the TLS handshakes it completed,
// full or resumed from an earlier session. Requests are recorded as they arrive, header lines in
// the order the client sent them. Answers are looked up by the path without
// its query; a path with no answer set gets the default answer (404 with the
// body "no answer for this path" until DefaultAnswer changes it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testcloud {

// One request as the server received it.
struct CloudRequest {
    std::string method;                    // "POST"
    std::string target;                    // path with query: "/a/b?nsp_svc=x&ver=1"
    std::vector<std::string> headerLines;  // "Name: value", in the order received
    std::string body;                      // the body bytes, exactly

    // The path without the query.
    std::string Path() const;
    // Value of the first header of that name (case-insensitive), "" when absent.
    std::string Header(const std::string& name) const;
    // Names of all header lines, in the order received.
    std::vector<std::string> HeaderNames() const;
};

// What the server sends back for a path.
struct CloudAnswer {
    int status = 200;
    std::string body;                             // any bytes (zero bytes, invalid UTF-8)
    std::string contentType = "application/json";
    int delayMs = 0;                              // wait this long before answering
    std::vector<std::string> extraHeaderLines;    // e.g. "Content-Encoding: gzip"
};

// What the server saw of connections since it started or ClearCounts.
struct ConnectionCounts {
    std::size_t accepted = 0;          // TCP connections
    std::size_t fullHandshakes = 0;    // TLS handshakes with a new session
    std::size_t resumedHandshakes = 0; // TLS handshakes that resumed a session
    bool operator==(const ConnectionCounts&) const = default;
};

enum class TlsVariant {
    Normal,      // TLS 1.2 and 1.3, OpenSSL's default ciphers, certificate of the shared CA
    Tls11Only,   // speaks TLS 1.1 and nothing else
    NonGcmOnly,  // TLS 1.2 at most, only CBC and ChaCha20 cipher suites (no AES-GCM)
    ForeignCa,   // like Normal, but its certificate comes from another authority
    Tls13ChaChaOnly,  // TLS 1.3 and nothing else, with ChaCha20-Poly1305 as its only suite
};

class TestCloud {
public:
    // Starts listening on 127.0.0.1 at a free port and writes the CA
    // certificate as hostDir + "/xaglanbox_cacert.pem" (hostDir must exist).
    // Throws std::runtime_error when the server cannot start.
    explicit TestCloud(const std::string& hostDir, TlsVariant variant = TlsVariant::Normal);
    ~TestCloud();  // stops the server and joins its threads
    TestCloud(const TestCloud&) = delete;
    TestCloud& operator=(const TestCloud&) = delete;

    // Sets the answer for a path (without query); replaces an earlier one.
    void Answer(const std::string& path, int status, const std::string& body);
    void Answer(const std::string& path, const CloudAnswer& answer);
    // The answer for paths that have none of their own.
    void DefaultAnswer(const CloudAnswer& answer);
    // Asked first for every request (on the connection's thread, without the
    // cloud's lock held); an empty result falls back to the answers above.
    using Responder = std::function<std::optional<CloudAnswer>(const CloudRequest&)>;
    void SetResponder(Responder responder);

    // Keeps connections open for further requests (off at start). Applies to
    // answers sent after the call.
    void SetKeepAlive(bool keepAlive);
    ConnectionCounts Counts() const;
    void ClearCounts();

    // "https://127.0.0.1:<port>", no trailing slash.
    std::string BaseUrl() const;
    uint16_t Port() const;
    // Full path of the CA certificate written into the host directory.
    std::string CaFile() const;

    // Every request received so far, oldest first.
    std::vector<CloudRequest> Requests() const;
    std::size_t RequestCount() const;
    // Waits until at least count requests were received; false on time-out.
    bool WaitForRequests(std::size_t count, int timeoutMs) const;
    void ClearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A plain-TCP HTTP proxy on 127.0.0.1 that understands CONNECT, records the
// request lines it receives and tunnels to 127.0.0.1 targets only (anything
// else is refused with 403).
class TestProxy {
public:
    TestProxy();   // listens once constructed; throws std::runtime_error on failure
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    // "http://127.0.0.1:<port>"
    std::string Url() const;
    uint16_t Port() const;
    // The request lines received, e.g. "CONNECT 127.0.0.1:4431 HTTP/1.1".
    std::vector<std::string> RequestLines() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Name of the CA bundle file in a host directory.
inline constexpr const char* kCaBundleName = "xaglanbox_cacert.pem";

}  // namespace testcloud
