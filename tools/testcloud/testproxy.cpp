#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "testcloud/listener.h"
#include "testcloud/testcloud.h"

namespace testcloud {

namespace {

// Serve gives up once the buffered head passes this size without a blank line; the check runs
// before each read, so the buffer can exceed it by up to one chunk.
constexpr size_t kMaxRequestBytes = 16 * 1024;

int ConnectLoopback(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Copies bytes both ways until either side closes.
void Relay(int a, int b) {
    char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        // Returns after 30 seconds with no traffic on either side, or on a poll error.
        if (poll(fds, 2, 30000) <= 0) return;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
            // One side closing or a failed send ends both directions; closing the sockets is left
            // to the callers.
            if (n <= 0 || !SendAll(fds[1 - i].fd, std::string(buffer, static_cast<size_t>(n)))) return;
        }
    }
}

// Port of "CONNECT 127.0.0.1:<port> HTTP/1.1" or "CONNECT localhost:<port> ...", else 0.
uint16_t LoopbackTarget(const std::string& requestLine) {
    for (const char* prefix : {"CONNECT 127.0.0.1:", "CONNECT localhost:"}) {
        std::string p(prefix);
        if (requestLine.compare(0, p.size(), p) != 0) continue;
        unsigned long port = std::strtoul(requestLine.c_str() + p.size(), nullptr, 10);
        return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
    }
    return 0;
}

}  // namespace

struct TestProxy::Impl {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    std::unique_ptr<Listener> listener;

    void Serve(int fd);
};

void TestProxy::Impl::Serve(int fd) {
    std::string data;
    char chunk[4096];
    size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxRequestBytes) return;
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        data.append(chunk, static_cast<size_t>(n));
    }
    std::string requestLine = data.substr(0, data.find("\r\n"));
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(requestLine);
    }
    uint16_t port = LoopbackTarget(requestLine);
    int upstream = port != 0 ? ConnectLoopback(port) : -1;
    if (upstream < 0) {
        SendAll(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    // Bytes sent after the blank line, such as a TLS ClientHello sent without waiting for the 200,
    // must reach upstream before relaying or they would be lost.
    std::string early = data.substr(headerEnd + 4);
    if (SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n") && (early.empty() || SendAll(upstream, early)))
        Relay(fd, upstream);
    close(upstream);
}

TestProxy::TestProxy() : impl_(new Impl) {
    Impl* impl = impl_.get();
    // The lambda keeps a raw Impl pointer; the destructor stops the listener before impl_ is
    // freed.
    impl_->listener = std::make_unique<Listener>([impl](int fd) { impl->Serve(fd); });
}

TestProxy::~TestProxy() {
    impl_->listener->Stop();
}

std::string TestProxy::Url() const {
    return "http://127.0.0.1:" + std::to_string(Port());
}

uint16_t TestProxy::Port() const {
    return impl_->listener->Port();
}

std::vector<std::string> TestProxy::RequestLines() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->lines;
}

}  // namespace testcloud
