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
// and on a kept connection against a bare POST on a reused handle, at one
// thread and eight.
// Last, ten card exports in a row on one thread with pooled handles against
// the same ten with a fresh handle per request, rounds alternating, against a
// cloud that keeps connections open and one that closes them: the time and
// the TLS handshakes the cloud saw per ten exports.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>
#include <vector>

#include "barepost.h"
#include "cardsetup.h"
#include "makehttps/handlepool.h"

using namespace glanbox;
using namespace bench;

namespace {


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

// The card export on a kept connection against a bare POST on one reused
// libcurl handle per thread with the transport's options, to the same cloud
// keeping its connections open; alternating call by call. "ratio" is the
// export's time over the floor's (latency, lower is better) and
// "throughput_ratio" its inverse (the share of the floor's calls per second
// the export reaches).
void BM_CardExportKeptConnectionVsReusedHandle(benchmark::State& state) {
    CardSetup& setup = Setup();
    // Once, before any thread posts.
    static const bool prepared = [&setup] {
        setup.UseBundle(false);
        setup.cloud.SetKeepAlive(true);
        return true;
    }();
    benchmark::DoNotOptimize(prepared);
    bench::ReusedPost floor(setup.url, setup.body, setup.cloud.CaFile());
    if (!CardSetup::Export() || !floor()) state.SkipWithError("warm-up failed");
    Alternate(state, CardSetup::Export, std::ref(floor));
    state.counters["throughput_ratio"] =
        benchmark::Counter(1.0 / state.counters["ratio"].value, benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0) setup.cloud.ClearRequests();
}
BENCHMARK(BM_CardExportKeptConnectionVsReusedHandle)
    ->Threads(1)
    ->Threads(8)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

struct RoundFigures {
    double seconds = 0;
    testcloud::ConnectionCounts counts;
};

// Ten exports; the pooled round starts with an empty pool, so that its first
// export pays the handshake as after an idle period.
RoundFigures TenExports(CardSetup& setup, bool pooled, bool& failed) {
    SetHandleReuse(pooled);
    EmptyHandlePool();
    setup.cloud.ClearCounts();
    Clock::time_point start = Clock::now();
    for (int i = 0; i < 10; ++i) failed |= !CardSetup::Export();
    RoundFigures figures{Seconds(start, Clock::now()), setup.cloud.Counts()};
    setup.cloud.ClearRequests();
    return figures;
}

// The iteration time is the pooled round's. Counters per ten exports:
// fresh_us and the handshakes of each design, and the fresh design's time and
// handshakes over the pool's (goals: at least 2 and 3).
void BM_TenCardExportsPooledVsFreshHandles(benchmark::State& state) {
    CardSetup& setup = Setup();
    const bool keepAlive = state.range(0) != 0;
    setup.UseBundle(false);
    setup.cloud.SetKeepAlive(keepAlive);
    RoundFigures fresh, pooled;
    bool failed = false;
    size_t round = 0;
    for (auto _ : state) {
        // Which design goes first changes every round.
        const bool pooledFirst = (round++ % 2) == 1;
        RoundFigures first = TenExports(setup, pooledFirst, failed);
        RoundFigures second = TenExports(setup, !pooledFirst, failed);
        const RoundFigures& p = pooledFirst ? first : second;
        const RoundFigures& f = pooledFirst ? second : first;
        pooled.seconds += p.seconds;
        fresh.seconds += f.seconds;
        pooled.counts.fullHandshakes += p.counts.fullHandshakes;
        pooled.counts.resumedHandshakes += p.counts.resumedHandshakes;
        fresh.counts.fullHandshakes += f.counts.fullHandshakes;
        fresh.counts.resumedHandshakes += f.counts.resumedHandshakes;
        state.SetIterationTime(p.seconds);
    }
    SetHandleReuse(true);
    setup.cloud.SetKeepAlive(false);
    if (failed) state.SkipWithError("a card export failed");
    const double n = static_cast<double>(state.iterations());
    const double freshHandshakes = static_cast<double>(fresh.counts.fullHandshakes + fresh.counts.resumedHandshakes);
    const double pooledHandshakes = static_cast<double>(pooled.counts.fullHandshakes + pooled.counts.resumedHandshakes);
    state.counters["fresh_us"] = fresh.seconds / n * 1e6;
    state.counters["time_ratio"] = fresh.seconds / pooled.seconds;
    state.counters["fresh_hs"] = freshHandshakes / n;
    state.counters["pool_hs"] = pooledHandshakes / n;
    state.counters["pool_resumed"] = static_cast<double>(pooled.counts.resumedHandshakes) / n;
    state.counters["hs_ratio"] = freshHandshakes / pooledHandshakes;
}
BENCHMARK(BM_TenCardExportsPooledVsFreshHandles)
    ->ArgName("keepalive")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
