// The test cloud and test proxy of the Windows suites: the servers run
// natively on 127.0.0.1 in the control server (testcloud/control.h, started
// by scripts/test-windows.sh), and these objects drive them over its port,
// named by GLANBOX_TEST_CLOUD_CONTROL. The interface is the one of the
// native form (testcloud.h), so that the suites run unchanged; only a
// responder, which would have to run in the server's process, is refused.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <openssl/pem.h>

#include "testcloud/certs.h"
#include "testcloud/testcloud.h"
#include "testcloud/wire.h"

namespace testcloud {

namespace {

using wire::Message;

// WSAStartup runs once per process however many connections are made; if it throws, call_once
// leaves the flag unset and a later call tries again.
void StartWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
    });
}

// std::stoul throws std::invalid_argument when the variable holds text that is not a number.
uint16_t ControlPort() {
    const char* text = std::getenv("GLANBOX_TEST_CLOUD_CONTROL");
    if (text == nullptr || *text == '\0')
        throw std::runtime_error("GLANBOX_TEST_CLOUD_CONTROL names no control port (scripts/test-windows.sh sets it)");
    return static_cast<uint16_t>(std::stoul(text));
}

class Connection {
public:
    Connection() {
        StartWinsock();
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (socket_ == INVALID_SOCKET) throw std::runtime_error("no socket for the control server");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(ControlPort());
        if (connect(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            closesocket(socket_);
            throw std::runtime_error("the test cloud's control server does not answer");
        }
    }
    ~Connection() { closesocket(socket_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends the encoded request in pieces of at most 1 MiB, since send takes an int length, then
    // reads exactly one message back. The first reply field is a status: "ok" is stripped and the
    // remaining fields are returned; anything else throws, using the second field as the error
    // text, or the first when there is no second.
    Message Call(const Message& request) {
        std::string bytes = wire::Encode(request);
        for (size_t sent = 0; sent < bytes.size();) {
            int n = send(socket_, bytes.data() + sent, static_cast<int>(std::min<size_t>(bytes.size() - sent, 1 << 20)), 0);
            if (n <= 0) throw std::runtime_error("the control server hung up");
            sent += static_cast<size_t>(n);
        }
        SOCKET s = socket_;
        auto readSome = [s](char* buffer, size_t size) {
            return static_cast<long>(recv(s, buffer, static_cast<int>(size), 0));
        };
        wire::Reader<decltype(readSome)> reader(readSome);
        Message reply;
        // An empty reply, or none at all before the server closes, is an error and never an empty
        // result.
        if (!reader.Next(reply) || reply.empty()) throw std::runtime_error("no reply from the control server");
        if (reply[0] != "ok") throw std::runtime_error("control server: " + (reply.size() > 1 ? reply[1] : reply[0]));
        reply.erase(reply.begin());
        return reply;
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
};

// One call on a connection of its own: calls are few, and a test that dies
// leaves no half-read connection behind.
Message Call(const Message& request) {
    Connection connection;
    return connection.Call(request);
}

// Gives the name sent in the "cloud" request; Normal and any value outside the enum fall through
// to "Normal".
const char* VariantName(TlsVariant variant) {
    switch (variant) {
        case TlsVariant::Tls11Only: return "Tls11Only";
        case TlsVariant::NonGcmOnly: return "NonGcmOnly";
        case TlsVariant::ForeignCa: return "ForeignCa";
        case TlsVariant::Tls13ChaChaOnly: return "Tls13ChaChaOnly";
        case TlsVariant::Normal: break;
    }
    return "Normal";
}

// Appends the answer in a fixed order: status, content type, delay and body, then one field per
// extra header line. For the head {"answer", id, "/x"} and an answer with two extra lines the
// message has 3 + 4 + 2 = 9 fields; the number of extra lines follows from the message length.
Message AnswerFields(Message head, const CloudAnswer& answer) {
    head.insert(head.end(), {std::to_string(answer.status), answer.contentType, std::to_string(answer.delayMs),
                             answer.body});
    head.insert(head.end(), answer.extraHeaderLines.begin(), answer.extraHeaderLines.end());
    return head;
}

// The certificate (without its key) of the server's authority named.
KeyedCert FetchedAuthority(const char* name) {
    // at(0) throws std::out_of_range if the ok reply carries no fields.
    std::string pem = Call({"authority", name}).at(0);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    KeyedCert authority;
    // Only the certificate is read; the key of the returned KeyedCert stays empty.
    authority.cert.reset(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (!authority.cert) throw std::runtime_error("unreadable authority from the control server");
    return authority;
}

}  // namespace

// The authorities of the clouds are the control server's; their keys stay
// there, so only the certificates are known here.
const KeyedCert& HomeAuthority() {
    // Fetched once on first use and kept for the process; if the fetch throws, the static is not
    // initialised and the next call tries again.
    static const KeyedCert authority = FetchedAuthority("home");
    return authority;
}

const KeyedCert& ForeignAuthority() {
    static const KeyedCert authority = FetchedAuthority("foreign");
    return authority;
}

KeyedCert MakeServerCertificate(const KeyedCert&) {
    throw std::logic_error("server certificates are made by the control server, beside their authority's key");
}

struct TestCloud::Impl {
    std::string id;
    uint16_t port = 0;
    std::string caFile;
};

// hostDir only locates the CA file: the reply is the cloud's id, its port and its CA certificate
// as PEM, which is written under kCaBundleName, so CaFile() names the same path as in the native
// form.
TestCloud::TestCloud(const std::string& hostDir, TlsVariant variant) : impl_(new Impl) {
    Message made = Call({"cloud", VariantName(variant)});
    impl_->id = made.at(0);
    impl_->port = static_cast<uint16_t>(std::stoul(made.at(1)));
    impl_->caFile = hostDir + "/" + kCaBundleName;
    std::ofstream out(impl_->caFile, std::ios::binary | std::ios::trunc);
    out << made.at(2);
    out.close();
    // Checked after close, so a failure while flushing is caught as well.
    if (!out) throw std::runtime_error("cannot write " + impl_->caFile);
}

// Errors are swallowed because a destructor must not throw.
TestCloud::~TestCloud() {
    try {
        Call({"close", impl_->id});
    } catch (const std::exception&) {
        // The control server ends the clouds it holds when it ends.
    }
}

void TestCloud::Answer(const std::string& path, const CloudAnswer& answer) {
    Call(AnswerFields({"answer", impl_->id, path}, answer));
}

void TestCloud::DefaultAnswer(const CloudAnswer& answer) {
    Call(AnswerFields({"default", impl_->id}, answer));
}

void TestCloud::SetResponder(Responder) {
    throw std::logic_error("a responder runs in the cloud's own process: the remote test cloud has none");
}

void TestCloud::SetKeepAlive(bool keepAlive) {
    Call({"keepalive", impl_->id, keepAlive ? "1" : "0"});
}

// The three numbers fill ConnectionCounts in its member order; std::stoull throws on a field that
// is not a number.
ConnectionCounts TestCloud::Counts() const {
    Message counts = Call({"counts", impl_->id});
    return ConnectionCounts{std::stoull(counts.at(0)), std::stoull(counts.at(1)), std::stoull(counts.at(2))};
}

void TestCloud::ClearCounts() {
    Call({"clearcounts", impl_->id});
}

// Built from the port stored at construction, so it needs no call to the server.
std::string TestCloud::BaseUrl() const {
    return "https://127.0.0.1:" + std::to_string(Port());
}

uint16_t TestCloud::Port() const {
    return impl_->port;
}

std::string TestCloud::CaFile() const {
    return impl_->caFile;
}

// Decodes a flat field list in which each request is method, target, body, a count n of header
// lines, then n lines. For the fields GET, /a, "", 1, Host: x, POST, /b, data, 0 the result is two
// requests, the first with one header line. Fewer than four fields left over are ignored.
std::vector<CloudRequest> TestCloud::Requests() const {
    Message fields = Call({"requests", impl_->id});
    std::vector<CloudRequest> requests;
    for (size_t at = 0; at + 4 <= fields.size();) {
        CloudRequest request;
        request.method = fields[at];
        request.target = fields[at + 1];
        request.body = fields[at + 2];
        size_t lines = std::stoull(fields[at + 3]);
        at += 4;
        // Comparing lines with the number of fields left, and not at + lines with the size, keeps
        // a huge count from overflowing.
        if (lines > fields.size() - at) throw std::runtime_error("control server: request list cut short");
        request.headerLines.assign(fields.begin() + static_cast<std::ptrdiff_t>(at),
                                   fields.begin() + static_cast<std::ptrdiff_t>(at + lines));
        at += lines;
        requests.push_back(std::move(request));
    }
    return requests;
}

// Fetches the whole list only to count it, one round trip per call.
std::size_t TestCloud::RequestCount() const {
    return Requests().size();
}

// The server does the waiting while this connection stays open; "1" means the count was reached
// within the timeout.
bool TestCloud::WaitForRequests(std::size_t count, int timeoutMs) const {
    return Call({"wait", impl_->id, std::to_string(count), std::to_string(timeoutMs)}).at(0) == "1";
}

void TestCloud::ClearRequests() {
    Call({"clearrequests", impl_->id});
}

struct TestProxy::Impl {
    std::string id;
    uint16_t port = 0;
};

// The reply is the proxy's id and port; nothing is written to disk for a proxy.
TestProxy::TestProxy() : impl_(new Impl) {
    Message made = Call({"proxy"});
    impl_->id = made.at(0);
    impl_->port = static_cast<uint16_t>(std::stoul(made.at(1)));
}

// Errors are swallowed because a destructor must not throw.
TestProxy::~TestProxy() {
    try {
        Call({"closeproxy", impl_->id});
    } catch (const std::exception&) {
    }
}

std::string TestProxy::Url() const {
    return "http://127.0.0.1:" + std::to_string(Port());
}

uint16_t TestProxy::Port() const {
    return impl_->port;
}

// The reply fields left after "ok" are returned unchanged.
std::vector<std::string> TestProxy::RequestLines() const {
    return Call({"proxylines", impl_->id});
}

}  // namespace testcloud
