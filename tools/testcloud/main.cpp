// glanbox_testcloud: the local test cloud as a program, for the demo and for
// trying the library out by hand.
//
//   glanbox_testcloud --host-dir DIR [--answer PATH=BODY]...
//
// Writes DIR/xaglanbox_cacert.pem, starts listening on 127.0.0.1, prints one
// line "ready https://127.0.0.1:<port>" on standard output and serves until
// SIGTERM or SIGINT. Paths without an answer of
// their own get a small JSON answer with status 200.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "testcloud/testcloud.h"

namespace {

const char kDefaultBody[] =
    "{\n\t\"code\":\t\"0000000000\",\n\t\"desc\":\t\"answered by the local test cloud\",\n\t\"value\":\t\"ok\"\n}";

int Usage() {
    std::fprintf(stderr, "usage: glanbox_testcloud --host-dir DIR [--answer PATH=BODY]...\n");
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

    std::string hostDir;
    std::vector<std::pair<std::string, std::string>> answers;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--host-dir" && i + 1 < argc) {
            hostDir = argv[++i];
        } else if (arg == "--answer" && i + 1 < argc) {
            std::string pathAndBody = argv[++i];
            size_t eq = pathAndBody.find('=');
            if (eq == std::string::npos) return Usage();
            answers.emplace_back(pathAndBody.substr(0, eq), pathAndBody.substr(eq + 1));
        } else {
            return Usage();
        }
    }
    if (hostDir.empty()) return Usage();
    try {
        testcloud::TestCloud cloud(hostDir);
        testcloud::CloudAnswer fallback;
        fallback.body = kDefaultBody;
        cloud.DefaultAnswer(fallback);
        for (const auto& [path, body] : answers) cloud.Answer(path, 200, body);
        std::cout << "ready " << cloud.BaseUrl() << std::endl;
        int signal = 0;
        sigwait(&stopSignals, &signal);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glanbox_testcloud: %s\n", e.what());
        return 1;
    }
    return 0;
}
