// Masking of logged request bodies: the linear masking on a typical card body
// and on a 1 MiB body, next to the thirteen std::regex replace-all passes of
// the original table on the same typical body, and the whole LogMaskedRequest
// (masking and one Info entry written to a scratch log directory).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "maskingoracle.h"
#include "log/maskrequest.h"
#include "log/writelog.h"

using namespace glanbox;

namespace {

const std::string& TypicalBody() {
    static const std::string body = maskingoracle::TypicalCardBody();
    return body;
}

const std::string& OneMiBBody() {
    static const std::string body = maskingoracle::LargeCardBody(1u << 20);
    return body;
}

void MaskBody(benchmark::State& state, const std::string& body) {
    for (auto _ : state) benchmark::DoNotOptimize(MaskRequestBody(body));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_MaskTypicalBody(benchmark::State& state) { MaskBody(state, TypicalBody()); }
void BM_MaskOneMiBBody(benchmark::State& state) { MaskBody(state, OneMiBBody()); }

void BM_RegexPassesTypicalBody(benchmark::State& state) {
    maskingoracle::RegexMasker table(maskingoracle::Rows::Table);
    const std::string& body = TypicalBody();
    for (auto _ : state) benchmark::DoNotOptimize(table.Mask(body));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void LogBody(benchmark::State& state, const std::string& body) {
    for (auto _ : state) LogMaskedRequest("QueryLogisticsInfo", body);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_LogMaskedRequestTypicalBody(benchmark::State& state) { LogBody(state, TypicalBody()); }
void BM_LogMaskedRequestOneMiBBody(benchmark::State& state) { LogBody(state, OneMiBBody()); }

BENCHMARK(BM_MaskTypicalBody);
BENCHMARK(BM_RegexPassesTypicalBody);
BENCHMARK(BM_MaskOneMiBBody);
BENCHMARK(BM_LogMaskedRequestTypicalBody);
BENCHMARK(BM_LogMaskedRequestOneMiBBody);

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/glanbox-bench-masking-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    setenv("GLANBOX_LOG_DIR", pattern, 1);
    BuildLogFilePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ReleaseLogFilePath();
    std::filesystem::remove_all(pattern);
    return 0;
}
