/*
 * Serves a control protocol over sockets for starting and driving test clouds and proxies. Each
 * connection runs Serve, which reads wire messages, passes each to Handle and sends back its
 * reply. Handle picks the action from the first field and answers "ok" with any results; a thrown
 * exception becomes an "error" reply with its text. Clouds and proxies live in maps keyed by ids
 * from one counter, guarded by one mutex, and are held by shared_ptr so that a handler in progress
 * keeps its object alive after a close.
 */
#include "testcloud/control.h"

#include <sys/socket.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "testcloud/certs.h"
#include "testcloud/listener.h"
#include "testcloud/testcloud.h"
#include "testcloud/wire.h"

namespace testcloud {

namespace {

using wire::Message;

// An unknown name throws, and Serve turns that into an error reply.
TlsVariant VariantNamed(const std::string& name) {
    if (name == "Normal") return TlsVariant::Normal;
    if (name == "Tls11Only") return TlsVariant::Tls11Only;
    if (name == "NonGcmOnly") return TlsVariant::NonGcmOnly;
    if (name == "ForeignCa") return TlsVariant::ForeignCa;
    if (name == "Tls13ChaChaOnly") return TlsVariant::Tls13ChaChaOnly;
    throw std::runtime_error("no TLS variant " + name);
}

int Int(const std::string& text) {
    size_t used = 0;
    // std::stoi throws when there are no digits or the value is out of range; the used check also
    // refuses trailing text, so "12x" fails while "12" gives 12.
    int value = std::stoi(text, &used);
    if (used != text.size()) throw std::runtime_error("not a number: " + text);
    return value;
}

// An answer from fields at: status, content type, delay, body, then extra
// header lines.
CloudAnswer AnswerFrom(const Message& m, size_t at) {
    // With at 3, a message needs at least 7 fields, and fields from index 7 on become extra header
    // lines.
    if (m.size() < at + 4) throw std::runtime_error("answer needs status, type, delay and body");
    CloudAnswer answer;
    answer.status = Int(m[at]);
    answer.contentType = m[at + 1];
    answer.delayMs = Int(m[at + 2]);
    answer.body = m[at + 3];
    answer.extraHeaderLines.assign(m.begin() + static_cast<std::ptrdiff_t>(at + 4), m.end());
    return answer;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

struct ControlServer::Impl {
    std::string scratchDir;
    std::mutex mutex;
    int nextId = 1;
    // Clouds and proxies draw on the same nextId, so an id names at most one object of either
    // kind.
    std::map<int, std::shared_ptr<TestCloud>> clouds;
    std::map<int, std::shared_ptr<TestProxy>> proxies;
    std::unique_ptr<Listener> listener;

    void Serve(int fd);
    Message Handle(const Message& m);
    std::shared_ptr<TestCloud> Cloud(const Message& m);
    std::shared_ptr<TestProxy> Proxy(const Message& m);
};

// The object of m[1] in objects (clouds or proxies).
template <typename T>
std::shared_ptr<T> Find(std::mutex& mutex, std::map<int, std::shared_ptr<T>>& objects, const Message& m) {
    // Serve refuses empty messages before Handle runs, so m[0] exists here.
    if (m.size() < 2) throw std::runtime_error(m[0] + " needs an object");
    // The lock covers only the lookup; the returned shared_ptr keeps the object alive even if
    // another connection closes it meanwhile.
    std::lock_guard<std::mutex> lock(mutex);
    auto found = objects.find(Int(m[1]));
    if (found == objects.end()) throw std::runtime_error("nothing numbered " + m[1]);
    return found->second;
}

std::shared_ptr<TestCloud> ControlServer::Impl::Cloud(const Message& m) {
    return Find(mutex, clouds, m);
}

std::shared_ptr<TestProxy> ControlServer::Impl::Proxy(const Message& m) {
    return Find(mutex, proxies, m);
}

Message ControlServer::Impl::Handle(const Message& m) {
    const std::string& command = m.at(0);
    if (command == "cloud") {
        // The cloud is built before the lock is taken, so its start does not hold up other
        // connections.
        auto cloud = std::make_shared<TestCloud>(scratchDir, VariantNamed(m.at(1)));
        std::lock_guard<std::mutex> lock(mutex);
        int id = nextId++;
        clouds[id] = cloud;
        return {"ok", std::to_string(id), std::to_string(cloud->Port()), ReadAll(cloud->CaFile())};
    }
    if (command == "proxy") {
        auto proxy = std::make_shared<TestProxy>();
        std::lock_guard<std::mutex> lock(mutex);
        int id = nextId++;
        proxies[id] = proxy;
        return {"ok", std::to_string(id), std::to_string(proxy->Port())};
    }
    if (command == "close" || command == "closeproxy") {
        std::shared_ptr<TestCloud> cloud;
        std::shared_ptr<TestProxy> proxy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            int id = Int(m.at(1));
            // The shared_ptr is moved out of the map so that its release happens after the lock is
            // dropped; an unknown id is still answered ok.
            if (command == "close" && clouds.count(id)) cloud = clouds[id], clouds.erase(id);
            if (command == "closeproxy" && proxies.count(id)) proxy = proxies[id], proxies.erase(id);
        }
        return {"ok"};  // the last reference ends it here, outside the lock
    }
    if (command == "authority") {
        const KeyedCert& authority = m.at(1) == "foreign" ? ForeignAuthority() : HomeAuthority();
        return {"ok", CertificatePem(authority.cert.get())};
    }
    if (command == "proxylines") {
        Message reply{"ok"};
        for (const std::string& line : Proxy(m)->RequestLines()) reply.push_back(line);
        return reply;
    }
    // Each command left names a cloud in m[1]; an unknown id throws before the command itself is
    // matched.
    std::shared_ptr<TestCloud> cloud = Cloud(m);
    if (command == "answer") {
        cloud->Answer(m.at(2), AnswerFrom(m, 3));
    } else if (command == "default") {
        cloud->DefaultAnswer(AnswerFrom(m, 2));
    } else if (command == "keepalive") {
        cloud->SetKeepAlive(m.at(2) == "1");
    } else if (command == "counts") {
        ConnectionCounts c = cloud->Counts();
        return {"ok", std::to_string(c.accepted), std::to_string(c.fullHandshakes),
                std::to_string(c.resumedHandshakes)};
    } else if (command == "clearcounts") {
        cloud->ClearCounts();
    } else if (command == "requests") {
        Message reply{"ok"};
        for (const CloudRequest& r : cloud->Requests()) {
            // Each request takes four fields and then its header lines; the count lets a reader
            // split the reply, so two requests with 2 and 0 headers take 6 + 4 fields.
            reply.insert(reply.end(), {r.method, r.target, r.body, std::to_string(r.headerLines.size())});
            reply.insert(reply.end(), r.headerLines.begin(), r.headerLines.end());
        }
        return reply;
    } else if (command == "clearrequests") {
        cloud->ClearRequests();
    } else if (command == "wait") {
        // Fields 2 and 3 are the request count and the wait's limit passed to WaitForRequests; the
        // reply is "1" when the requests arrived.
        bool arrived = cloud->WaitForRequests(static_cast<size_t>(Int(m.at(2))), Int(m.at(3)));
        return {"ok", arrived ? "1" : "0"};
    } else {
        throw std::runtime_error("no command " + command);
    }
    return {"ok"};
}

void ControlServer::Impl::Serve(int fd) {
    BlockSigpipeInThisThread();
    auto readSome = [fd](char* buffer, size_t size) { return static_cast<long>(recv(fd, buffer, size, 0)); };
    wire::Reader<decltype(readSome)> reader(readSome);
    Message request;
    try {
        while (reader.Next(request)) {
            Message reply;
            // A failing request gets an "error" reply and the connection goes on to the next one.
            try {
                if (request.empty()) throw std::runtime_error("empty message");
                reply = Handle(request);
            } catch (const std::exception& e) {
                reply = {"error", e.what()};
            }
            // A send that fails ends this connection.
            if (!SendAll(fd, wire::Encode(reply))) return;
        }
    } catch (const std::exception&) {
        // A broken message ends the connection; the clouds stay.
    }
}

ControlServer::ControlServer(const std::string& scratchDir) : impl_(new Impl) {
    impl_->scratchDir = scratchDir;
    Impl* impl = impl_.get();
    // The callback captures the raw Impl pointer; this works because the destructor stops the
    // listener before impl_ is destroyed.
    impl_->listener = std::make_unique<Listener>([impl](int fd) { impl->Serve(fd); });
}

ControlServer::~ControlServer() {
    impl_->listener->Stop();
}

uint16_t ControlServer::Port() const {
    return impl_->listener->Port();
}

}  // namespace testcloud
