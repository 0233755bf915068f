// Under Wine: one full card export (BindAgenda) through GlanboxMsgHandle.dll
// loaded as a host loads it, with the stand-in bridge signed in, against a
// bare MinGW libcurl POST of the same body to the same URL with the
// transport's options (bench/barepost.h) on one reused handle: the floor of
// a post under Wine. The cloud is a test cloud held natively by the control
// server of scripts/test-windows.sh and keeps its connections open, so both
// sides post on a kept connection (the library's pooled handle, the floor's
// reused one) and neither pays a handshake per call. The two alternate call
// by call, the order changing every round, so that a loaded machine slows
// both alike. The time is the library's; "floor_us" is the floor's mean and
// "ratio" the library's total time over the floor's; "median_us" and
// "floor_median_us" are the two sides' medians and "median_vs_floor" their
// quotient; "paired_median_ratio" is the median over the rounds of each
// round's own quotient, library over floor: the two calls of a round meet
// the same load of the machine, so a slow spell shifts both sides of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "barepost.h"
#include "glanboxmsghandle.h"
#include "testcloud/testcloud.h"
#include "testsupport.h"

namespace {

constexpr char kBindPath[] = "/glanbox/channel/manageAbilityAccount.do";

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

struct CardSetup {
    testsupport::TempDir host;
    testsupport::TempDir log;
    testcloud::TestCloud cloud{host.Path()};
    std::unique_ptr<testsupport::LoadedLibrary> library;
    decltype(BindAgenda)* bind = nullptr;
    std::string url;
    std::string body;

    CardSetup() {
        std::filesystem::copy_file(std::string(GLANBOX_BRIDGE_DIR) + "/full/" + testsupport::kBridgeFileName,
                                   host.File(testsupport::kBridgeFileName));
        // A host answers from memory: the stand-in bridge is told to keep
        // its answers rather than look at its file on every call (a file
        // query under Wine, counted on the library's side).
        testsupport::WriteFile(host.File("bridge.ini"),
                               "keep_answers=1\ndevice_id=bench-device\naccount_status=1\nuser_id=user-42\n"
                               "access_token=token-abc\nurl:com.velmar.cloud.lumidesk:cloudlumidesk=" +
                                   cloud.BaseUrl() + "\n");
        // The answer bench/card.cpp gives on Linux.
        cloud.Answer(kBindPath, 200, "{\"code\":\"0\",\"data\":\"" + std::string(1000, 'a') + "\"}");
        cloud.SetKeepAlive(true);
        library = std::make_unique<testsupport::LoadedLibrary>(log.Path(), host.Path());
        if (!library->Get<decltype(Init)>("Init")()) throw std::runtime_error("Init failed");
        bind = library->Get<decltype(BindAgenda)>("BindAgenda");
        if (!Export()) throw std::runtime_error("the card export did not reach the test cloud");
        std::vector<testcloud::CloudRequest> requests = cloud.Requests();
        if (requests.size() != 1) throw std::runtime_error("the card export made no single request");
        url = cloud.BaseUrl() + requests[0].target;
        body = requests[0].body;
        cloud.ClearRequests();
    }

    bool Export() const {
        std::vector<char> out(4096);
        return bind(L"bench", out.data(), static_cast<unsigned>(out.size())) && out[0] == '{';
    }
};

double Median(std::vector<double>& times) {
    if (times.empty()) return 0;
    auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    return *middle;
}

CardSetup& Setup() {
    static CardSetup setup;
    return setup;
}

void BM_CardExportVsBareCurlPostKeptConnection(benchmark::State& state) {
    CardSetup& setup = Setup();
    bench::ReusedPost floor(setup.url, setup.body, setup.cloud.CaFile());
    if (!setup.Export() || !floor()) state.SkipWithError("warm-up failed");
    double librarySeconds = 0;
    double floorSeconds = 0;
    std::vector<double> libraryTimes;
    std::vector<double> floorTimes;
    std::vector<double> roundRatios;
    bool failed = false;
    size_t round = 0;
    for (auto _ : state) {
        const bool libraryFirst = (round++ % 2) == 0;
        Clock::time_point start = Clock::now();
        failed |= libraryFirst ? !setup.Export() : !floor();
        Clock::time_point middle = Clock::now();
        failed |= libraryFirst ? !floor() : !setup.Export();
        Clock::time_point end = Clock::now();
        const double library = libraryFirst ? Seconds(start, middle) : Seconds(middle, end);
        const double bare = libraryFirst ? Seconds(middle, end) : Seconds(start, middle);
        librarySeconds += library;
        floorSeconds += bare;
        libraryTimes.push_back(library);
        floorTimes.push_back(bare);
        if (bare > 0) roundRatios.push_back(library / bare);
        state.SetIterationTime(library);
    }
    if (failed) state.SkipWithError("a post failed");
    const testcloud::ConnectionCounts counts = setup.cloud.Counts();
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_us"] = floorSeconds / n * 1e6;
    state.counters["ratio"] = librarySeconds / floorSeconds;
    // The medians beside the means: a stall of the shared machine lands on
    // one side of a round and weighs in a mean far more than in a median.
    const double libraryMedian = Median(libraryTimes);
    const double floorMedian = Median(floorTimes);
    state.counters["median_us"] = libraryMedian * 1e6;
    state.counters["floor_median_us"] = floorMedian * 1e6;
    state.counters["median_vs_floor"] = floorMedian > 0 ? libraryMedian / floorMedian : 0;
    state.counters["paired_median_ratio"] = Median(roundRatios);
    // Handshakes over the whole run: a few, not one per post.
    state.counters["handshakes"] = static_cast<double>(counts.fullHandshakes + counts.resumedHandshakes);
    setup.cloud.ClearRequests();
}
BENCHMARK(BM_CardExportVsBareCurlPostKeptConnection)->Unit(benchmark::kMicrosecond)->UseManualTime();

// Each side alone, for a profiler attached to the process (perf record -p):
// what it sees is then one side's work only. scripts/test-windows.sh runs
// the comparison above only.
void BM_CardExportAlone(benchmark::State& state) {
    CardSetup& setup = Setup();
    bool failed = false;
    for (auto _ : state) failed |= !setup.Export();
    if (failed) state.SkipWithError("a post failed");
    setup.cloud.ClearRequests();
}
BENCHMARK(BM_CardExportAlone)->Unit(benchmark::kMicrosecond);

void BM_BareCurlPostAlone(benchmark::State& state) {
    CardSetup& setup = Setup();
    bench::ReusedPost floor(setup.url, setup.body, setup.cloud.CaFile());
    bool failed = false;
    for (auto _ : state) failed |= !floor();
    if (failed) state.SkipWithError("a post failed");
    setup.cloud.ClearRequests();
}
BENCHMARK(BM_BareCurlPostAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
