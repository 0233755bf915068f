/*
 * Runs an acceptor thread that takes connections on a free loopback port and gives each accepted
 * socket to the handler on a worker thread of its own. The acceptor polls the listening socket and
 * the read end of a self-pipe, and Stop wakes it by writing a byte to that pipe. The mutex guards
 * stopping_, the open sockets and the worker list, so Stop can shut every live connection down and
 * join the acceptor before the workers.
 */
#include "testcloud/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testcloud {

namespace {

// Binding port 0 lets the kernel pick a free port; getsockname reads back the port actually bound
// into the out parameter.
int ListenOnLoopback(uint16_t& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t length = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

void BlockSigpipeInThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

Listener::Listener(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ListenOnLoopback(port_);
    if (pipe2(wakeFds_, O_CLOEXEC) != 0) {
        close(listenFd_);
        throw std::runtime_error("pipe failed");
    }
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

Listener::~Listener() {
    Stop();
}

void Listener::AcceptLoop() {
    BlockSigpipeInThisThread();
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is retried and does not end the
        // loop.
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Stop has already shut down the sockets it knew of, so a socket accepted after that would
        // never be shut and its handler could block Stop's join; it is closed here instead.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            close(fd);
            return;
        }
        openFds_.insert(fd);
        workers_.emplace_back([this, fd] { Serve(fd); });
    }
}

void Listener::Serve(int fd) {
    BlockSigpipeInThisThread();
    try {
        handler_(fd);
    } catch (...) {
        // A broken connection ends only itself.
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Erased under the lock before closing, so Stop never shuts down a descriptor number the
    // system may already have reused.
    openFds_.erase(fd);
    close(fd);
}

void Listener::Stop() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
    }
    char byte = 1;
    (void)!write(wakeFds_[1], &byte, 1);
    acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (std::thread& worker : workers) worker.join();
    close(listenFd_);
    close(wakeFds_[0]);
    close(wakeFds_[1]);
}

}  // namespace testcloud
