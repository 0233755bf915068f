// One full card export (BindAgenda: URL, envelope through the host bridge,
// masked request log, HTTPS post, copy-back) against the local test cloud,
// next to a bare libcurl POST of the same body to the same URL on a fresh
// handle, as the transport does it; then the same export against its floors
// with library and yardstick alternating call by call in one run, so that a
// loaded machine slows both alike (the time is the library's; "floor_us" is
// the yardstick's mean and "ratio" the library's total time over the floor's):
//   - with a realistic CA bundle (the system's authorities and the test
//     authority) against a bare POST on one reused handle whose CA cache works;
//   - with a one-certificate bundle against a bare POST on a fresh handle with
//     the transport's options, and against the reused handle;
// and WriteLog against a bare open/append/close of the same line.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "barepost.h"
#include "glanboxmsghandle.h"
#include "log/writelog.h"
#include "testcloud/certs.h"
#include "testcloud/testcloud.h"
#include "testsupport.h"

using namespace glanbox;

namespace {

constexpr char kBindPath[] = "/glanbox/channel/manageAbilityAccount.do";
constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";
constexpr char kBindTarget[] =
    "/glanbox/channel/manageAbilityAccount.do?nsp_svc=velmar.glanbox.channel.v2.manageAbilityAccount&ver=11.11.6.308";

// The stand-in bridge is built beside the benchmarks: <build>/bridge/full.
std::string BridgeLibrary() {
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
        testsupport::WriteFile(host.File("bridge.ini"),
                               "device_id=bench-device\naccount_status=1\nuser_id=user-42\n"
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
        std::vector<char> out(4096);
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

CardSetup& Setup() {
    static CardSetup setup;
    return setup;
}

void BM_CardExport(benchmark::State& state) {
    CardSetup& setup = Setup();
    std::vector<char> out(4096);
    for (auto _ : state) {
        if (!BindAgenda(u"bench", out.data(), static_cast<unsigned>(out.size())))
            state.SkipWithError("BindAgenda failed");
    }
    setup.cloud.ClearRequests();
}

void BM_BareCurlPost(benchmark::State& state) {
    CardSetup& setup = Setup();
    const std::string caFile = setup.cloud.CaFile();
    for (auto _ : state) {
        std::string answer;
        if (!bench::BarePost(setup.url, setup.body, caFile, answer)) state.SkipWithError("POST failed");
        benchmark::DoNotOptimize(answer);
    }
    setup.cloud.ClearRequests();
}

BENCHMARK(BM_CardExport)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareCurlPost)->Unit(benchmark::kMicrosecond)->UseRealTime();

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Runs library and floor in turn; the iteration time is the library's.
void Alternate(benchmark::State& state, const std::function<bool()>& library,
               const std::function<bool()>& floor) {
    double librarySeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        bool libraryDone = library();
        Clock::time_point middle = Clock::now();
        bool floorDone = floor();
        Clock::time_point end = Clock::now();
        if (!libraryDone || !floorDone) state.SkipWithError("a post failed");
        librarySeconds += Seconds(start, middle);
        floorSeconds += Seconds(middle, end);
        state.SetIterationTime(Seconds(start, middle));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_us"] = benchmark::Counter(floorSeconds / n * 1e6, benchmark::Counter::kAvgThreads);
    state.counters["ratio"] = benchmark::Counter(librarySeconds / floorSeconds, benchmark::Counter::kAvgThreads);
}

void BM_CardExportRealisticBundleVsReusedHandle(benchmark::State& state) {
    CardSetup& setup = Setup();
    setup.UseBundle(true);
    bench::ReusedPost floor(setup.url, setup.body, setup.cloud.CaFile());
    if (!CardSetup::Export() || !floor()) state.SkipWithError("warm-up failed");
    Alternate(state, CardSetup::Export, std::ref(floor));
    setup.cloud.ClearRequests();
}
BENCHMARK(BM_CardExportRealisticBundleVsReusedHandle)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_CardExportOneCertificateVsFreshHandle(benchmark::State& state) {
    CardSetup& setup = Setup();
    setup.UseBundle(false);
    const std::string caFile = setup.cloud.CaFile();
    auto floor = [&] {
        std::string answer;
        return bench::BarePost(setup.url, setup.body, caFile, answer);
    };
    if (!CardSetup::Export() || !floor()) state.SkipWithError("warm-up failed");
    Alternate(state, CardSetup::Export, floor);
    setup.cloud.ClearRequests();
}
BENCHMARK(BM_CardExportOneCertificateVsFreshHandle)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_CardExportOneCertificateVsReusedHandle(benchmark::State& state) {
    CardSetup& setup = Setup();
    setup.UseBundle(false);
    bench::ReusedPost floor(setup.url, setup.body, setup.cloud.CaFile());
    if (!CardSetup::Export() || !floor()) state.SkipWithError("warm-up failed");
    Alternate(state, CardSetup::Export, std::ref(floor));
    setup.cloud.ClearRequests();
}
BENCHMARK(BM_CardExportOneCertificateVsReusedHandle)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The same line as WriteLog writes, appended by open, write and close.
bool BareAppend(const std::string& path, const char* line, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool whole = write(fd, line, size) == static_cast<ssize_t>(size);
    close(fd);
    return whole;
}

void BM_WriteLogVsBareAppend(benchmark::State& state) {
    CardSetup& setup = Setup();
    static const char kLine[] = "[2026/12/12 19:40:00] [fasttransport.cpp:204] [Info]: [Bench]start req>> 12345\n";
    const std::string barePath = setup.log.File("bare.log");
    int i = 0;
    auto library = [&] {
        WriteLog(LOG_INFO, __FILE_NAME__, __LINE__, "[Bench]start req>> %d", ++i);
        return true;
    };
    auto floor = [&] { return BareAppend(barePath, kLine, sizeof kLine - 1); };
    Alternate(state, library, floor);
}
BENCHMARK(BM_WriteLogVsBareAppend)->Threads(1)->Threads(8)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
