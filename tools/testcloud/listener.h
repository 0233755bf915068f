// A TCP listener on 127.0.0.1 that runs a handler on a thread per connection.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testcloud {

class Listener {
public:
    // handler(fd) serves one accepted connection; the listener closes fd
    // after the handler returns.
    using Handler = std::function<void(int fd)>;

    // Listens on 127.0.0.1 at a free port before returning; throws
    // std::runtime_error on failure.
    explicit Listener(Handler handler);
    ~Listener();  // same as Stop()
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    uint16_t Port() const { return port_; }
    // Stops accepting, shuts every open connection down so that blocked
    // handlers return, and joins all threads. Safe to call twice.
    void Stop();

private:
    void AcceptLoop();
    void Serve(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::mutex mutex_;
    bool stopping_ = false;
    std::set<int> openFds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// Blocks SIGPIPE in the calling thread, so that writing to a connection the
// peer has closed fails with EPIPE instead of ending the process.
void BlockSigpipeInThisThread();

// Writes all of data to a plain socket; false when the peer is gone.
bool SendAll(int fd, const std::string& data);

}  // namespace testcloud
