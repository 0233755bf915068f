// One full card export (BindAgenda: URL, envelope through the host bridge,
// masked request log, HTTPS post, copy-back) against the local test cloud,
// next to a bare libcurl POST of the same body to the same URL on a fresh
// handle, as the transport does it.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "barepost.h"
#include "glanboxmsghandle.h"
#include "log/writelog.h"
#include "testcloud/testcloud.h"
#include "testsupport.h"

using namespace glanbox;

namespace {

constexpr char kBindPath[] = "/glanbox/channel/manageAbilityAccount.do";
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
        std::vector<char> out(4096);
        if (!BindAgenda(u"bench", out.data(), static_cast<unsigned>(out.size())) || cloud.RequestCount() != 1)
            throw std::runtime_error("the card export did not reach the test cloud");
        url = cloud.BaseUrl() + kBindTarget;
        body = cloud.Requests().front().body;
        cloud.ClearRequests();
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

}  // namespace

BENCHMARK_MAIN();
