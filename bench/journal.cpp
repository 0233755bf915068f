// The cost of making each journal record durable: the report program
// appends one record per command and, before acknowledging it, makes it
// durable with fdatasync. Run with durable 0 (append only) and 1 (append
// and fdatasync) in a directory of the file system the log directory lies
// on (GLANBOX_BENCH_DIR, else $TMPDIR or /tmp: give a disk-backed one, as a
// tmpfs makes fdatasync free). A record is a typical report command.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "reportprogram/journal.h"
#include "reportprogram/journalfile.h"
#include "testsupport.h"

namespace {

std::string BenchDirectory() {
    const char* dir = std::getenv("GLANBOX_BENCH_DIR");
    return dir != nullptr && *dir != '\0' ? dir : std::string();
}

void BM_JournalAppend(benchmark::State& state) {
    const bool durable = state.range(0) != 0;
    testsupport::TempDir scratch;
    const std::string dir = BenchDirectory().empty() ? scratch.Path() : BenchDirectory();
    const std::string path = dir + "/bench.journal";
    journal::JournalFile file;
    if (!file.Open(path)) {
        state.SkipWithError("journal cannot be opened");
        return;
    }
    const std::string command = "report;123456;card_click;{\"card\":\"agenda\",\"pos\":3,\"ts\":1765600000000}";
    for (auto _ : state) {
        if (!file.Append(command, durable)) {
            state.SkipWithError("append failed");
            break;
        }
    }
    // Time per iteration is the cost of one record; items/s the records a
    // program can make durable per second, one after another.
    state.SetItemsProcessed(state.iterations());
    if (!BenchDirectory().empty()) std::remove(path.c_str());
}

}  // namespace

BENCHMARK(BM_JournalAppend)->ArgName("durable")->Arg(0)->Arg(1)->UseRealTime();

BENCHMARK_MAIN();
