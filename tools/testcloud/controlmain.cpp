// glanbox-testcloud-control: the test cloud's control server as a program,
// for the Windows suites under Wine (scripts/test-windows.sh starts it).
//
//   glanbox-testcloud-control --dir DIR
//
// Prints "ready <port>" once it listens on 127.0.0.1, then serves until
// SIGTERM or SIGINT. The clouds it makes write their CA certificate into DIR.
#include <signal.h>

#include <cstdio>
#include <string>

#include "testcloud/control.h"

int main(int argc, char** argv) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigset_t blocked = stopSignals;
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    if (argc != 3 || std::string(argv[1]) != "--dir") {
        std::fprintf(stderr, "usage: glanbox-testcloud-control --dir DIR\n");
        return 2;
    }
    try {
        testcloud::ControlServer server(argv[2]);
        std::printf("ready %u\n", static_cast<unsigned>(server.Port()));
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glanbox-testcloud-control: %s\n", e.what());
        return 1;
    }
    return 0;
}
