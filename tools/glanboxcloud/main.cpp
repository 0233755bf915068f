// glanbox-cloud: a stand-in for the feed board's cloud that answers every
// method the library calls with sample data, for the demo and for trying a
// host out without the real service.
//
//   glanbox-cloud --host-dir DIR [--keep-alive] [--answer PATH=BODY]...
//
// --answer makes PATH answer BODY instead of its sample (benchmarks that
// must compare with a fixed answer). --keep-alive keeps each connection open
// for further requests, as a real service does; without it every answer
// closes its connection.
// Writes its CA certificate as DIR/xaglanbox_cacert.pem (the bundle the
// library verifies against), listens on 127.0.0.1 with TLS 1.2 or newer and
// an EC certificate (so the library's "AESGCM:!RSA" cipher list finds its
// suites), prints "ready https://127.0.0.1:<port>", then one line per
// request ("POST /glanbox/... 412 bytes -> 200 (request 3, connection 3)")
// until SIGTERM or SIGINT.
//
// After each request, before its answer goes out, it rewrites
// DIR/glanbox-cloud.stats with what it has counted so far, one "name value"
// line each: requests, connections (TCP connections accepted), handshakes
// (full TLS handshakes) and resumed (TLS sessions resumed). A host can read
// the file before and after a call to learn how many posts and new
// connections the call cost.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "glanboxcloud/answers.h"
#include "testcloud/testcloud.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: glanbox-cloud --host-dir DIR [--keep-alive] [--answer PATH=BODY]...\n");
    return 2;
}

// Written whole under a new name, then renamed, so a reader never sees half.
void WriteStats(const std::string& path, std::size_t requests, const testcloud::ConnectionCounts& counts) {
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << "requests " << requests << "\nconnections " << counts.accepted << "\nhandshakes "
            << counts.fullHandshakes << "\nresumed " << counts.resumedHandshakes << "\n";
    }
    std::rename(partial.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked in every thread: the stop signals are taken by sigwait below,
    // and a client that hangs up early must not end the server.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigset_t blocked = stopSignals;
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    if (argc < 3 || std::string(argv[1]) != "--host-dir") return Usage();
    std::map<std::string, std::string> fixed;
    bool keepAlive = false;
    for (int i = 3; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--keep-alive") {
            keepAlive = true;
            continue;
        }
        std::string pair = i + 1 < argc ? argv[++i] : "";
        size_t equals = pair.find('=');
        if (option != "--answer" || equals == std::string::npos || pair[0] != '/') return Usage();
        fixed[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    try {
        testcloud::TestCloud cloud(argv[2]);
        cloud.SetKeepAlive(keepAlive);
        std::mutex printing;
        std::size_t requests = 0;
        const std::string statsPath = std::string(argv[2]) + "/glanbox-cloud.stats";
        WriteStats(statsPath, 0, cloud.Counts());
        cloud.SetResponder([&](const testcloud::CloudRequest& request) {
            testcloud::CloudAnswer answer = glanboxcloud::AnswerFor(request);
            if (auto found = fixed.find(request.Path()); found != fixed.end()) {
                answer.status = 200;
                answer.body = found->second;
            }
            std::lock_guard<std::mutex> lock(printing);
            testcloud::ConnectionCounts counts = cloud.Counts();
            WriteStats(statsPath, ++requests, counts);
            std::cout << request.method << " " << request.Path() << " " << request.body.size() << " bytes -> "
                      << answer.status << " (request " << requests << ", connection " << counts.accepted << ")"
                      << std::endl;
            return std::optional<testcloud::CloudAnswer>(answer);
        });
        std::cout << "ready " << cloud.BaseUrl() << std::endl;
        int signal = 0;
        sigwait(&stopSignals, &signal);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glanbox-cloud: %s\n", e.what());
        return 1;
    }
    return 0;
}
