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
//
// BM_EventsIntoJournal: how many events a second reach the journal durably.
// Each iteration alternates two bursts of kJournalBurst events: through
// DataReport, timed from the first call until the library has the last one
// acknowledged as durable (groups of reports, one journal sync each); and
// the floor, the same channel and program driven directly, one report after
// another as soon as the last is taken, with no sync and no pause (one sync
// at the end of the burst only, so that its pages do not fall to the
// library's next sync). The journal lies in the log directory, a temporary
// directory: give TMPDIR on a disk-backed file system, where a sync costs
// what it costs. Run with --benchmark_repetitions=3 for the median and the
// spread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cardsetup.h"
#include "glanboxprocess/channel.h"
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

constexpr int kJournalBurst = 2000;
// The host id the floor's program writes into its records.
constexpr char kFloorHost[] = "bench-floor";
constexpr int kAnswerWaitMs = 5000;

// The report program on a channel of its own, driven without the library.
class DirectChannel {
public:
    explicit DirectChannel(const std::string& programPath) {
        id_ = plat::NewChannelId();
        if (channel::Open(objects_, id_, plat::ObjectOpen::Create) != channel::OpenFailure::None) return;
        region_ = plat::SharedRegionData(objects_.region);
        const plat::EnvironmentAdditions environment = {
            {channel::kChannelVariable, id_},
            {channel::kHostVariable, std::to_string(plat::CurrentProcessId())},
            {channel::kInstanceVariable, kFloorHost},
        };
        if (!plat::LaunchDetached(programPath, environment, program_) ||
            plat::EventWait(objects_.init, kAnswerWaitMs) != plat::WaitResult::Signalled)
            return;
        ready_ = Send(channel::kInitIdBase + 1, "init;/bench/;bench-device;https://bench.example",
                      channel::kAcknowledgedWord);
    }
    ~DirectChannel() {
        if (ready_) Send(0, channel::kExitCommand, channel::kTakenWord, 0);
        if (plat::ProcessAlive(program_)) plat::EndProcess(program_, kAnswerWaitMs);
        plat::CloseProcessHandle(program_);
        channel::Close(objects_);
        channel::RemoveNames(id_);
    }
    bool Ready() const { return ready_; }

    // Writes the command and waits until the program's answer names it.
    bool Send(uint64_t commandId, const std::string& command, channel::ControlWord answer,
              int waitMs = kAnswerWaitMs) {
        channel::Control(region_, channel::kCommandIdWord).store(commandId, std::memory_order_release);
        channel::Control(region_, channel::kSyncRequestWord).store(0, std::memory_order_release);
        std::memset(region_, 0, channel::kRegionSize);
        std::memcpy(region_, command.data(), std::min(command.size(), channel::kRegionSize));
        plat::EventPulse(objects_.write);
        return Await(answer, commandId, waitMs);
    }
    bool Sync(uint64_t commandId) {
        channel::Control(region_, channel::kCommandIdWord).store(commandId, std::memory_order_release);
        channel::Control(region_, channel::kSyncRequestWord).store(1, std::memory_order_release);
        plat::EventPulse(objects_.write);
        return Await(channel::kAcknowledgedWord, commandId, kAnswerWaitMs);
    }

private:
    bool Await(channel::ControlWord word, uint64_t commandId, int waitMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
        while (channel::Control(region_, word).load(std::memory_order_acquire) != commandId) {
            if (Clock::now() >= end) return false;
            plat::EventWait(objects_.data, 50);
            plat::EventReset(objects_.data);
        }
        return true;
    }

    std::string id_;
    channel::Objects objects_;
    unsigned char* region_ = nullptr;
    plat::ProcessHandle program_;
    bool ready_ = false;
};

// True once every event the bench had accepted is durable.
bool Drained(ReportSetup& setup, const GlanboxProcess& process) {
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(60);
    while (process.DeliveredTotal() < setup.accepted) {
        if (Clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Seconds until the library has a burst of kJournalBurst events durable,
// starting with an empty queue.
double LibraryBurst(ReportSetup& setup, const std::string& data) {
    std::shared_ptr<GlanboxProcess> process = FindGlanboxProcess();
    if (!process || !Drained(setup, *process)) return -1;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kJournalBurst; ++i) {
        if (!DataReport("journal_event", data.c_str())) return -1;
        ++setup.accepted;
    }
    return Drained(setup, *process) ? Seconds(start, Clock::now()) : -1;
}

// Seconds for kJournalBurst reports over a channel of the bench's own.
double FloorBurst(DirectChannel& direct, uint64_t& number, const std::string& data) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kJournalBurst; ++i) {
        ++number;
        if (!direct.Send(number, "report;" + std::to_string(number) + ";journal_event;" + data,
                         channel::kTakenWord))
            return -1;
    }
    const double seconds = Seconds(start, Clock::now());
    return direct.Sync(number) ? seconds : -1;
}

void BM_EventsIntoJournal(benchmark::State& state) {
    ReportSetup& setup = Report();
    DirectChannel direct(setup.programDir.File("GlanboxDataReport"));
    if (!direct.Ready()) {
        state.SkipWithError("the report program did not start on the bench's channel");
        return;
    }
    const std::string data = "{\"card\":\"agenda\",\"pos\":3,\"ts\":1765600000000}";
    uint64_t floorNumber = 1u << 30;  // apart from the library's numbers
    double librarySeconds = 0, floorSeconds = 0;
    for (auto _ : state) {
        const double mine = LibraryBurst(setup, data);
        const double floor = FloorBurst(direct, floorNumber, data);
        if (mine < 0 || floor < 0) {
            state.SkipWithError(mine < 0 ? "the library did not deliver the burst" : "the floor's program stalled");
            return;
        }
        librarySeconds += mine;
        floorSeconds += floor;
        state.SetIterationTime(mine);
    }
    const double events = static_cast<double>(state.iterations()) * kJournalBurst;
    state.counters["lib_events_per_s"] = events / librarySeconds;
    state.counters["floor_events_per_s"] = events / floorSeconds;
    state.counters["ratio"] = floorSeconds / librarySeconds;
}
BENCHMARK(BM_EventsIntoJournal)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// A steady rate (events a second, the argument) for two seconds, one call
// at a time on its schedule: the library keeps up when nothing is refused
// and the last event is durable soon after the last call ("lag_ms").
void BM_SteadyRate(benchmark::State& state) {
    ReportSetup& setup = Report();
    std::shared_ptr<GlanboxProcess> process = FindGlanboxProcess();
    const int64_t rate = state.range(0);
    const int64_t events = rate * 2;
    const auto period = std::chrono::nanoseconds(1000000000 / rate);
    const std::string data = "{\"card\":\"agenda\",\"pos\":3}";
    uint64_t refused = 0;
    double lagSeconds = 0;
    for (auto _ : state) {
        if (!process || !Drained(setup, *process)) {
            state.SkipWithError("the library did not drain its queue");
            return;
        }
        const Clock::time_point start = Clock::now();
        for (int64_t i = 0; i < events; ++i) {
            std::this_thread::sleep_until(start + i * period);
            if (DataReport("steady_event", data.c_str())) ++setup.accepted;
            else ++refused;
        }
        const Clock::time_point lastCall = Clock::now();
        if (!Drained(setup, *process)) {
            state.SkipWithError("the library did not deliver the steady events");
            return;
        }
        lagSeconds += Seconds(lastCall, Clock::now());
        state.SetIterationTime(Seconds(start, Clock::now()));
    }
    state.counters["refused"] = static_cast<double>(refused);
    state.counters["lag_ms"] = lagSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["events"] = static_cast<double>(events * state.iterations());
}
BENCHMARK(BM_SteadyRate)->Arg(1000)->Arg(5000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Shuts the library down, which sends what is queued and then "exit", and
// counts the reports the program journaled.
void CheckJournal() {
    ReportSetup& setup = Report();
    UnInit();
    std::vector<journal::Record> records;
    bool whole = false;
    // The program journals "exit" last, after UnInit has handed it over.
    for (int wait = 0; wait < 100 && (records.empty() || records.back().command != "exit"); ++wait) {
        if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        records.clear();
        whole = journal::DecodeRecords(testsupport::ReadFile(Setup().log.File(journal::kFileName)), records);
    }
    // The library's reports, not those of the floor's own channel.
    const auto reports = std::count_if(records.begin(), records.end(), [](const journal::Record& r) {
        return r.host != kFloorHost && r.command.rfind("report;", 0) == 0;
    });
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
