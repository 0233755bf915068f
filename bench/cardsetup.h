// The setting of the card and report benchmarks: a signed-in stand-in host
// whose service domain is a local test cloud, the library initialised on it,
// and a way to time the library against a yardstick call by call.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "glanboxmsghandle.h"
#include "log/writelog.h"
#include "testcloud/certs.h"
#include "testcloud/testcloud.h"
#include "testsupport.h"

namespace bench {

using namespace glanbox;

inline constexpr char kBindPath[] = "/glanbox/channel/manageAbilityAccount.do";
inline constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";
inline constexpr char kBindTarget[] =
    "/glanbox/channel/manageAbilityAccount.do?nsp_svc=velmar.glanbox.channel.v2.manageAbilityAccount&ver=11.11.6.308";

// The stand-in bridge is built beside the benchmarks: <build>/bridge/full.
inline std::string BridgeLibrary() {
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "bridge/full/libUiBridgeHost.so").string();
}

// A signed-in stand-in host whose service domain is the local test cloud.
struct CardSetup {
    testsupport::TempDir host;
    testsupport::TempDir log;
    testcloud::TestCloud cloud{host.Path()};
    std::string answer = std::string(1000, 'a');
    std::string url;
    std::string body;

    CardSetup() {
        std::filesystem::copy_file(BridgeLibrary(), host.File("libUiBridgeHost.so"));
        // A host answers from memory: the stand-in bridge is told to keep
        // its answers rather than look at its file on every call.
        testsupport::WriteFile(host.File("bridge.ini"),
                               "keep_answers=1\ndevice_id=bench-device\naccount_status=1\nuser_id=user-42\n"
                               "access_token=token-abc\nurl:com.velmar.cloud.lumidesk:cloudlumidesk=" +
                                   cloud.BaseUrl() + "\n");
        setenv("GLANBOX_HOST_DIR", host.Path().c_str(), 1);
        setenv("GLANBOX_LOG_DIR", log.Path().c_str(), 1);
        for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(proxy);
        BuildLogFilePath();
        cloud.Answer(kBindPath, 200, "{\"code\":\"0\",\"data\":\"" + answer + "\"}");
        if (!Init()) throw std::runtime_error("Init failed");
        if (!Export() || cloud.RequestCount() != 1)
            throw std::runtime_error("the card export did not reach the test cloud");
        url = cloud.BaseUrl() + kBindTarget;
        body = cloud.Requests().front().body;
        cloud.ClearRequests();
    }

    static bool Export() {
        // The host's buffer, made once per thread: its allocation is no
        // work of the library's.
        thread_local std::vector<char> out(4096);
        return BindAgenda(u"bench", out.data(), static_cast<unsigned>(out.size()));
    }

    // The host's bundle: the test authority alone or after the system's
    // authorities. The library looks at the file again after a second.
    void UseBundle(bool realistic) {
        std::string pem = testcloud::CertificatePem(testcloud::HomeAuthority().cert.get());
        if (realistic) pem = testsupport::ReadFile(kSystemBundle) + pem;
        testsupport::WriteFile(cloud.CaFile(), pem);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
};

inline CardSetup& Setup() {
    static CardSetup setup;
    return setup;
}

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// CPU time of the calling thread: the client's share of a post (the test
// cloud answers on threads of its own).
inline double ThreadCpuSeconds() {
    struct timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs library and floor in turn; the iteration time is the library's.
// "extra_cpu_us" is the client CPU the library spends per call beyond the
// floor's.
inline void Alternate(benchmark::State& state, const std::function<bool()>& library,
               const std::function<bool()>& floor) {
    double librarySeconds = 0;
    double floorSeconds = 0;
    double libraryCpu = 0;
    double floorCpu = 0;
    for (auto _ : state) {
        // The CPU clock is a system call: it stays outside both sides' times.
        const double cpuStart = ThreadCpuSeconds();
        Clock::time_point start = Clock::now();
        bool libraryDone = library();
        Clock::time_point libraryEnd = Clock::now();
        const double cpuMiddle = ThreadCpuSeconds();
        Clock::time_point floorStart = Clock::now();
        bool floorDone = floor();
        Clock::time_point end = Clock::now();
        const double cpuEnd = ThreadCpuSeconds();
        if (!libraryDone || !floorDone) state.SkipWithError("a post failed");
        librarySeconds += Seconds(start, libraryEnd);
        floorSeconds += Seconds(floorStart, end);
        libraryCpu += cpuMiddle - cpuStart;
        floorCpu += cpuEnd - cpuMiddle;
        state.SetIterationTime(Seconds(start, libraryEnd));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_us"] = benchmark::Counter(floorSeconds / n * 1e6, benchmark::Counter::kAvgThreads);
    state.counters["ratio"] = benchmark::Counter(librarySeconds / floorSeconds, benchmark::Counter::kAvgThreads);
    state.counters["extra_cpu_us"] =
        benchmark::Counter((libraryCpu - floorCpu) / n * 1e6, benchmark::Counter::kAvgThreads);
}

}  // namespace bench
