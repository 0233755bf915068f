// glanbox-cloud: a stand-in for the feed board's cloud that answers every
// method the library calls with sample data, for the demo and for trying a
// host out without the real service.
//
//   glanbox-cloud --host-dir DIR [--answer PATH=BODY]...
//
// --answer makes PATH answer BODY instead of its sample (benchmarks that
// must compare with a fixed answer).
// Writes its CA certificate as DIR/xaglanbox_cacert.pem (the bundle the
// library verifies against), listens on 127.0.0.1 with TLS 1.2 or newer and
// an EC certificate (so the library's "AESGCM:!RSA" cipher list finds its
// suites), prints "ready https://127.0.0.1:<port>", then one line per
// request ("POST /glanbox/... 412 bytes -> 200") until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "glanboxcloud/answers.h"
#include "testcloud/testcloud.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: glanbox-cloud --host-dir DIR [--answer PATH=BODY]...\n");
    return 2;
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

    if (argc < 3 || argc % 2 == 0 || std::string(argv[1]) != "--host-dir") return Usage();
    std::map<std::string, std::string> fixed;
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string pair = argv[i + 1];
        size_t equals = pair.find('=');
        if (std::string(argv[i]) != "--answer" || equals == std::string::npos || pair[0] != '/') return Usage();
        fixed[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    try {
        testcloud::TestCloud cloud(argv[2]);
        std::mutex printing;
        cloud.SetResponder([&printing, &fixed](const testcloud::CloudRequest& request) {
            testcloud::CloudAnswer answer = glanboxcloud::AnswerFor(request);
            if (auto found = fixed.find(request.Path()); found != fixed.end()) {
                answer.status = 200;
                answer.body = found->second;
            }
            std::lock_guard<std::mutex> lock(printing);
            std::cout << request.method << " " << request.Path() << " " << request.body.size() << " bytes -> "
                      << answer.status << std::endl;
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
