// WriteLog at the default mask, and one PostCurl round trip to the local
// test cloud beside a bare libcurl easy POST with the same options.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "barepost.h"
#include "glanboxmsghandle.h"
#include "log/writelog.h"
#include "makehttps/transport.h"
#include "testcloud/testcloud.h"
#include "testsupport.h"

using namespace glanbox;

namespace {

// One log directory, host directory and test cloud for the whole program.
struct Setting {
    testsupport::TempDir logs;
    testsupport::TempDir host;
    std::unique_ptr<testcloud::TestCloud> cloud;
    std::string url;
    // Environment variables are set before BuildLogFilePath and before the test cloud is built, so
    // both see the scratch directories; the proxy variables are cleared so that libcurl posts
    // straight to the local cloud.
    Setting() {
        setenv("GLANBOX_LOG_DIR", logs.Path().c_str(), 1);
        setenv("GLANBOX_HOST_DIR", host.Path().c_str(), 1);
        unsetenv("https_proxy");
        unsetenv("HTTPS_PROXY");
        unsetenv("all_proxy");
        unsetenv("ALL_PROXY");
        BuildLogFilePath();
        // The two WriteLog benchmarks below rely on this mask letting the LOG_INFO call through
        // and stopping the LOG_DEBUG one.
        LogLevelMask = 10;
        curl_global_init(CURL_GLOBAL_ALL);
        cloud = std::make_unique<testcloud::TestCloud>(host.Path());
        // The answer is about 540 bytes, which fits the 4096-byte out buffer of
        // BM_PostCurlRoundTrip.
        cloud->Answer("/glanbox/bench", 200, "{\"code\":\"0000000000\",\"value\":\"" + std::string(512, 'v') + "\"}");
        url = cloud->BaseUrl() + "/glanbox/bench?nsp_svc=bench&ver=11.11.6.308";
    }
};

// The static is built on the first call, before that benchmark's timed loop. Every benchmark then
// shares one cloud and one log directory.
Setting& Shared() {
    static Setting setting;
    return setting;
}

const char kBody[] = "{\n\t\"data\":\t{\n\t\t\"channelId\":\t\"101\"\n\t}\n}";

void BM_WriteLogEnabledLevel(benchmark::State& state) {
    Shared();
    int i = 0;
    // The ++i makes each formatted line differ from the last.
    for (auto _ : state) WriteLog(LOG_INFO, __FILE_NAME__, __LINE__, "[Bench]start req>> %d", ++i);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLogEnabledLevel);

void BM_WriteLogDisabledLevel(benchmark::State& state) {
    Shared();
    int i = 0;
    for (auto _ : state) WriteLog(LOG_DEBUG, __FILE_NAME__, __LINE__, "[Bench]answer %d", ++i);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLogDisabledLevel);

void BM_PostCurlRoundTrip(benchmark::State& state) {
    Setting& s = Shared();
    const char* names[] = {"Content-Type"};
    const char* values[] = {"application/json"};
    std::string out(4096, '\0');
    for (auto _ : state) {
        // A nonzero return from PostCurl marks the run as failed rather than timing an error path.
        int code = PostCurl(s.url.c_str(), kBody, 1, names, values, out.data(), static_cast<int>(out.size()));
        if (code != 0) state.SkipWithError("PostCurl failed");
    }
}
BENCHMARK(BM_PostCurlRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_BareLibcurlPost(benchmark::State& state) {
    Setting& s = Shared();
    // The bare post trusts the bundle file in the host directory the cloud was given, so both
    // sides verify the same certificate.
    const std::string caBundle = s.host.Path() + "/xaglanbox_cacert.pem";
    for (auto _ : state) {
        std::string answer;
        if (!bench::BarePost(s.url, kBody, caBundle, answer)) state.SkipWithError("libcurl post failed");
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_BareLibcurlPost)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
