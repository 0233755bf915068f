// The express list texts: splitting a phone list into its items and fields,
// building the list member, printing the body and masking it for the request
// log, at growing numbers of items. The time per item should stay flat.
#include <benchmark/benchmark.h>

#include <string>

#include "cards/cardexpress/expresslists.h"
#include "log/maskrequest.h"
#include "makejson/makejson.h"

using namespace glanbox;

namespace {

std::string PhoneList(int64_t items) {
    std::string list;
    for (int64_t i = 0; i < items; ++i) list += "1380000" + std::to_string(i) + ":1234:0086,";
    return list;
}

void BM_BindListBodyAndMask(benchmark::State& state) {
    const std::string list = PhoneList(state.range(0));
    for (auto _ : state) {
        JsonTree root(cJSON_CreateObject());
        cJSON* data = cJSON_AddObjectToObject(root.get(), "data");
        bool built = glanbox::AddBindList(data, list, 1);
        std::string body;
        PrintJsonBody(root.get(), body);
        benchmark::DoNotOptimize(built);
        benchmark::DoNotOptimize(MaskRequestBody(body));
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * list.size()));
}

}  // namespace

BENCHMARK(BM_BindListBodyAndMask)->RangeMultiplier(8)->Range(64, 64 << 12)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
