// Under Wine: one full card export (BindAgenda) through GlanboxMsgHandle.dll
// loaded as a host loads it, with the stand-in bridge signed in, against the
// test cloud that scripts/test-windows.sh runs natively on 127.0.0.1
// (GLANBOX_TEST_CLOUD_URL, its CA at GLANBOX_TEST_CLOUD_CA). The script
// starts the cloud with the answer bench/card.cpp gives on Linux, so the two
// figures compare the same exchange.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "glanboxmsghandle.h"
#include "testsupport.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

struct CardSetup {
    testsupport::TempDir host;
    testsupport::TempDir log;
    std::unique_ptr<testsupport::LoadedLibrary> library;
    decltype(BindAgenda)* bind = nullptr;

    CardSetup() {
        std::filesystem::copy_file(std::string(GLANBOX_BRIDGE_DIR) + "/full/" + testsupport::kBridgeFileName,
                                   host.File(testsupport::kBridgeFileName));
        std::filesystem::copy_file(Env("GLANBOX_TEST_CLOUD_CA"), host.File("xaglanbox_cacert.pem"));
        testsupport::WriteFile(host.File("bridge.ini"),
                               "device_id=bench-device\naccount_status=1\nuser_id=user-42\n"
                               "access_token=token-abc\nurl:com.velmar.cloud.lumidesk:cloudlumidesk=" +
                                   Env("GLANBOX_TEST_CLOUD_URL") + "\n");
        library = std::make_unique<testsupport::LoadedLibrary>(log.Path(), host.Path());
        if (!library->Get<decltype(Init)>("Init")()) throw std::runtime_error("Init failed");
        bind = library->Get<decltype(BindAgenda)>("BindAgenda");
        std::vector<char> out(4096);
        if (!bind(L"bench", out.data(), static_cast<unsigned>(out.size())) || out[0] != '{')
            throw std::runtime_error("the card export did not reach the test cloud");
    }
};

void BM_CardExport(benchmark::State& state) {
    static CardSetup setup;
    std::vector<char> out(4096);
    for (auto _ : state) {
        if (!setup.bind(L"bench", out.data(), static_cast<unsigned>(out.size())))
            state.SkipWithError("BindAgenda failed");
    }
}

BENCHMARK(BM_CardExport)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
