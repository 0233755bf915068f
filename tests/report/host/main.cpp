// A host for the report tests: a process of its own that loads the library
// as a host does and drives the report pipeline.
//   glanbox_report_host LIBRARY stream TAG COUNT INTERVAL_MS
//       Init, InitDataReport, COUNT events "TAG" with data "<i>" (1..COUNT)
//       INTERVAL_MS apart, UnInit; prints "accepted <n> uninit_ms <ms>".
//   glanbox_report_host LIBRARY exit TAG COUNT
//       Init, InitDataReport, COUNT events "TAG" with data "<i>" at once;
//       prints "accepted <n>" and returns from main without UnInit.
//   glanbox_report_host LIBRARY crash
//       Init, InitDataReport, one event; prints "ready" and waits to be
//       killed, never calling UnInit.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

#ifdef _WIN32
void* OpenLibrary(const char* path) {
    return reinterpret_cast<void*>(LoadLibraryA(path));
}
void* Symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
const char* OpenError() {
    return "LoadLibraryA failed";
}
// Waits to be ended from outside.
[[noreturn]] void WaitForever() {
    for (;;) Sleep(INFINITE);
}
#else
void* OpenLibrary(const char* path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
void* Symbol(void* library, const char* name) {
    return dlsym(library, name);
}
const char* OpenError() {
    return dlerror();
}
[[noreturn]] void WaitForever() {
    for (;;) pause();
}
#endif

template <typename Fn>
Fn* Export(void* library, const char* name) {
    void* symbol = Symbol(library, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "missing export %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<Fn*>(symbol);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n", as the tests read them
#endif
    void* library = OpenLibrary(argv[1]);
    if (library == nullptr) {
        std::fprintf(stderr, "loading the library: %s\n", OpenError());
        return 2;
    }
    auto init = Export<bool()>(library, "Init");
    auto unInit = Export<void()>(library, "UnInit");
    auto initDataReport = Export<void()>(library, "InitDataReport");
    auto dataReport = Export<bool(const char*, const char*)>(library, "DataReport");
    if (!init()) return 3;
    initDataReport();
    const std::string mode = argv[2];
    if (mode == "crash") {
        dataReport("crash", "1");
        std::printf("ready\n");
        std::fflush(stdout);
        WaitForever();
    }
    if (mode == "exit" && argc >= 5) {
        int count = std::atoi(argv[4]);
        int accepted = 0;
        for (int i = 1; i <= count; ++i) accepted += dataReport(argv[3], std::to_string(i).c_str()) ? 1 : 0;
        std::printf("accepted %d\n", accepted);
        std::fflush(stdout);
        return 0;
    }
    if (mode != "stream" || argc < 6) return 2;
    const char* tag = argv[3];
    int count = std::atoi(argv[4]);
    int intervalMs = std::atoi(argv[5]);
    int accepted = 0;
    for (int i = 1; i <= count; ++i) {
        accepted += dataReport(tag, std::to_string(i).c_str()) ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    auto start = std::chrono::steady_clock::now();
    unInit();
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
    std::printf("accepted %d uninit_ms %ld\n", accepted, ms);
    return 0;
}
