// DataReport from eight host threads at once, with Info lines written and the
// real report program taking the events, against a yardstick that each
// thread runs right after every call: a bare open/append/close of a line of
// the same length in the same directory, the least that logging the event
// costs. Each thread pauses a millisecond between pairs. The library hands
// events to the program at a measured pace (a pause after each
// acknowledgement), far below this rate, so a run is one burst of 8000
// events that the queue (10000 at most) takes whole; the rest is delivered
// at shutdown.
//
// Counters (microseconds): the library's median, p99 and p99.9 latency over
// all threads' calls, the yardstick's, and the library's over the
// yardstick's at each; "refused" counts calls the library turned down. After
// the runs the library is shut down and the program's journal is counted
// against the events the library accepted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "cardsetup.h"
#include "glanboxprocess/glanboxprocess.h"
#include "reportprogram/journal.h"

using namespace glanbox;
using namespace bench;

namespace {

constexpr int kThreads = 8;
constexpr auto kPause = std::chrono::microseconds(1000);

struct ReportSetup {
    testsupport::TempDir programDir;
    std::atomic<uint64_t> accepted{0};

    ReportSetup() {
        Setup();  // Init on the stand-in host
        const std::string program = programDir.File("GlanboxDataReport");
        std::filesystem::copy_file(std::string(GLANBOX_RUNTIME_DIR) + "/GlanboxDataReport", program);
        SetReportProgramDirectoryForTests(programDir.Path() + "/");
        InitDataReport();
    }
};

ReportSetup& Report() {
    static ReportSetup setup;
    return setup;
}

std::vector<std::vector<double>> g_library(kThreads);
std::vector<std::vector<double>> g_yardstick(kThreads);

double Percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

std::vector<double> Merged(const std::vector<std::vector<double>>& perThread) {
    std::vector<double> all;
    for (const auto& values : perThread) all.insert(all.end(), values.begin(), values.end());
    return all;
}

bool BareAppend(const std::string& path, const std::string& line) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool whole = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return whole;
}

void Summarise(benchmark::State& state, uint64_t refused) {
    const std::vector<double> library = Merged(g_library);
    const std::vector<double> yardstick = Merged(g_yardstick);
    const struct {
        const char* name;
        double q;
    } points[] = {{"p50", 0.5}, {"p99", 0.99}, {"p99.9", 0.999}};
    for (const auto& point : points) {
        const double mine = Percentile(library, point.q);
        const double floor = Percentile(yardstick, point.q);
        state.counters[std::string("lib_") + point.name + "_us"] = mine;
        state.counters[std::string("bare_") + point.name + "_us"] = floor;
        state.counters[std::string("ratio_") + point.name] = mine / floor;
    }
    state.counters["refused"] = static_cast<double>(refused);
    state.counters["calls"] = static_cast<double>(library.size());
}

void BM_DataReportEightThreads(benchmark::State& state) {
    ReportSetup& setup = Report();
    static std::atomic<uint64_t> refused{0};
    const int index = state.thread_index();
    const std::string barePath = Setup().log.File("bare-" + std::to_string(index) + ".log");
    const std::string event = "bench_event_" + std::to_string(index);
    const std::string data = "{\"card\":\"agenda\",\"position\":" + std::to_string(index) + "}";
    // The line DataReport logs, with a header of the usual length.
    const std::string line = "[2026/12/12 21:00:00] [glanboxprocess.cpp:459] [Info]: data: DataReport---event:" +
                             event + "\n";
    std::vector<double>& mine = g_library[index];
    std::vector<double>& floor = g_yardstick[index];
    mine.clear();
    floor.clear();
    if (index == 0) refused = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        const bool queued = DataReport(event.c_str(), data.c_str());
        Clock::time_point middle = Clock::now();
        const bool appended = BareAppend(barePath, line);
        Clock::time_point end = Clock::now();
        if (queued) ++setup.accepted;
        else ++refused;
        if (!appended) state.SkipWithError("bare append failed");
        mine.push_back(Seconds(start, middle) * 1e6);
        floor.push_back(Seconds(middle, end) * 1e6);
        state.SetIterationTime(Seconds(start, middle));
        std::this_thread::sleep_for(kPause);
    }
    // Every thread has left the loop here: the loop's end is a barrier.
    if (index == 0) Summarise(state, refused);
}
BENCHMARK(BM_DataReportEightThreads)->Threads(kThreads)->Iterations(1000)->UseManualTime();

// Shuts the library down, which sends what is queued and then "exit", and
// counts the reports the program journaled.
void CheckJournal() {
    ReportSetup& setup = Report();
    UnInit();
    std::vector<std::string> commands;
    bool whole = false;
    // The program journals "exit" last, after UnInit has handed it over.
    for (int wait = 0; wait < 100 && (commands.empty() || commands.back() != "exit"); ++wait) {
        if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        commands.clear();
        whole = journal::DecodeRecords(testsupport::ReadFile(Setup().log.File(journal::kFileName)), commands);
    }
    const auto reports = std::count_if(commands.begin(), commands.end(),
                                       [](const std::string& c) { return c.rfind("report;", 0) == 0; });
    std::printf("journal %s: %lld reports of %llu accepted\n", whole ? "whole" : "broken",
                static_cast<long long>(reports), static_cast<unsigned long long>(setup.accepted.load()));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    CheckJournal();
    benchmark::Shutdown();
    return 0;
}
