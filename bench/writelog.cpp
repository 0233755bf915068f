// WriteLog against its floor: a write() of the same line to a file kept
// open for appending, the two alternating call by call in one run (the time
// is WriteLog's; "floor_us" is the write's mean and "ratio" the floor's total
// time over WriteLog's, so 1.0 is the floor's speed and higher is better).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "log/writelog.h"
#include "testsupport.h"

using namespace glanbox;

namespace {

using Clock = std::chrono::steady_clock;

struct LogSetup {
    testsupport::TempDir dir;
    int bareFd = -1;
    LogSetup() {
        setenv("GLANBOX_LOG_DIR", (dir.Path() + "/").c_str(), 1);
        BuildLogFilePath();
        WriteLog(LOG_INFO, __FILE_NAME__, __LINE__, "[Bench]opens the log");
        bareFd = open(dir.File("bare.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
};

LogSetup& Setup() {
    static LogSetup setup;
    return setup;
}

// A line of the length WriteLog writes for the call below.
std::string SameLine() {
    char line[256];
    int size = std::snprintf(line, sizeof line, "[2026/12/12 19:40:00] [%s:%d] [Info]: [Bench]start req>> %d\n",
                             __FILE_NAME__, 100, 1000000);
    return std::string(line, static_cast<size_t>(size));
}

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

void BM_WriteLogVsKeptOpenWrite(benchmark::State& state) {
    LogSetup& setup = Setup();
    const std::string line = SameLine();
    int i = 1000000;
    double librarySeconds = 0;
    double floorSeconds = 0;
    bool failed = false;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        WriteLog(LOG_INFO, __FILE_NAME__, 100, "[Bench]start req>> %d", i++ % 9000000 + 1000000);
        Clock::time_point middle = Clock::now();
        failed |= write(setup.bareFd, line.data(), line.size()) != static_cast<ssize_t>(line.size());
        Clock::time_point end = Clock::now();
        librarySeconds += Seconds(start, middle);
        floorSeconds += Seconds(middle, end);
        state.SetIterationTime(Seconds(start, middle));
    }
    if (failed) state.SkipWithError("a write failed");
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_us"] = benchmark::Counter(floorSeconds / n * 1e6, benchmark::Counter::kAvgThreads);
    state.counters["ratio"] = benchmark::Counter(floorSeconds / librarySeconds, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_WriteLogVsKeptOpenWrite)->Threads(1)->Threads(8)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
