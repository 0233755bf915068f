// The report pipeline under attack, each scenario in its own process: a
// program killed or stopped under steady traffic, UnInit with a backlog,
// and channels that cannot be opened. The figures of each scenario (events
// sent, journaled, lost, duplicated) are printed and recorded.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pipelinefixture.h"
#include "reportkit.h"

namespace {

using namespace pipelinefixture;
using Clock = std::chrono::steady_clock;

struct Figures {
    long sent = 0;        // accepted by DataReport
    long journaled = 0;   // distinct report numbers in the journal
    long lost = 0;        // accepted, neither journaled nor counted at UnInit
    long duplicated = 0;  // report records beyond the first of their number
    long undelivered = 0; // counted in the UnInit Error line
};

class Scenario : public Pipeline {
protected:
    // Report numbers in the journal, with how often each was journaled.
    std::map<long, int> Numbers() const {
        std::map<long, int> seen;
        for (const std::string& command : Journal()) {
            long number = reportkit::NumberOf(command);
            if (number > 0) ++seen[number];
        }
        return seen;
    }
    // The count of the UnInit Error line, 0 without one.
    long Undelivered() const {
        const std::string prefix = "[Error]: data ";
        const std::string suffix = " queued events not delivered to the report program";
        long total = 0;
        for (const std::string& message : Messages())
            if (message.rfind(prefix, 0) == 0 && message.find(suffix) != std::string::npos)
                total += std::strtol(message.c_str() + prefix.size(), nullptr, 10);
        return total;
    }
    Figures Measure(long sent) const {
        Figures figures;
        figures.sent = sent;
        std::map<long, int> numbers = Numbers();
        figures.journaled = static_cast<long>(numbers.size());
        for (const auto& [number, times] : numbers) figures.duplicated += times - 1;
        figures.undelivered = Undelivered();
        // Numbers 1..sent: the journal and the counted rest must cover them.
        figures.lost = std::max(0L, sent - figures.journaled - figures.undelivered);
        return figures;
    }
    void Report(const std::string& scenario, const Figures& f) {
        std::printf("[figures] %s: sent %ld, journaled %ld, lost %ld, duplicated %ld, counted undelivered %ld\n",
                    scenario.c_str(), f.sent, f.journaled, f.lost, f.duplicated, f.undelivered);
        RecordProperty("sent", static_cast<int>(f.sent));
        RecordProperty("journaled", static_cast<int>(f.journaled));
        RecordProperty("lost", static_cast<int>(f.lost));
        RecordProperty("duplicated", static_cast<int>(f.duplicated));
        RecordProperty("undelivered", static_cast<int>(f.undelivered));
    }
    pid_t Program() const { return static_cast<pid_t>(FindGlanboxProcess()->ProgramId()); }
    long UnInitMs() {
        auto start = Clock::now();
        UnInit();
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }
};

struct SignalCase {
    const char* name;
    int signal;
    const char* noticed;  // what the library logs when it notices, if it must say more than a relaunch
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

class SteadyTraffic : public Scenario, public ::testing::WithParamInterface<SignalCase> {};

// One event every 50 ms; the program is killed or stopped after the 15th.
// It is replaced at once, the event it did not acknowledge is sent again,
// and every event DataReport accepted reaches the journal.
TEST_P(SteadyTraffic, ProgramIsReplacedAndNoAcceptedEventIsLost) {
    const SignalCase& c = GetParam();
    constexpr int kEvents = 60;
    Start();
    pid_t first = Program();
    long accepted = 0;
    for (int i = 1; i <= kEvents; ++i) {
        accepted += DataReport("tick", std::to_string(i).c_str()) ? 1 : 0;
        if (i == 15) kill(first, c.signal);
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_EQ(accepted, kEvents);
    ASSERT_TRUE(reportkit::WaitUntil([&] { return Numbers().size() >= static_cast<size_t>(kEvents); },
                                     std::chrono::seconds(30)));
    long uninitMs = UnInitMs();
    Figures figures = Measure(accepted);
    Report(c.name, figures);
    EXPECT_EQ(figures.lost, 0);
    EXPECT_EQ(figures.journaled, kEvents);
    EXPECT_LE(figures.duplicated, 1) << "only the event in flight at the signal";
    EXPECT_LT(uninitMs, 3000);
    // A kill is noticed by an acknowledgement time-out or before the next
    // batch, whichever comes first; either relaunches.
    EXPECT_GE(Count("data process success"), 2);
    if (c.noticed != nullptr) {
        EXPECT_GE(Count(c.noticed), 1);
    }
    EXPECT_TRUE(reportkit::Gone(first));
    Lines journal = Journal();
    EXPECT_GE(std::count(journal.begin(), journal.end(), InitCommand()), 2) << "a new program, a new init";
    for (const auto& [number, times] : Numbers()) EXPECT_LE(number, kEvents);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SteadyTraffic,
    ::testing::Values(SignalCase{"kill", SIGKILL, nullptr},
                      SignalCase{"stop", SIGSTOP, "missed 2 acknowledgements, end it"}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

struct BacklogCase {
    const char* name;
    int signal;  // sent to the program before the burst; 0 for none
};

void PrintTo(const BacklogCase& c, std::ostream* out) {
    *out << c.name;
}

class Backlog : public Scenario, public ::testing::WithParamInterface<BacklogCase> {};

// A burst of events, then UnInit at once: it returns within 3 s whatever the
// program does, and what it could not deliver is counted, not dropped.
TEST_P(Backlog, UnInitReturnsInTimeAndCountsTheRest) {
    const BacklogCase& c = GetParam();
    constexpr long kBurst = 5000;
    Start();
    pid_t first = Program();
    if (c.signal != 0) {
        kill(first, c.signal);
        ASSERT_TRUE(reportkit::WaitUntil([&] {
            char state = reportkit::ProcessState(first);
            return c.signal == SIGSTOP ? state == 'T' : reportkit::Gone(first);
        }));
    }
    long accepted = 0;
    for (long i = 1; i <= kBurst; ++i) accepted += DataReport("burst", "d") ? 1 : 0;
    EXPECT_EQ(accepted, kBurst);
    long uninitMs = UnInitMs();
    Figures figures = Measure(accepted);
    Report(std::string("backlog, ") + c.name + ", UnInit " + std::to_string(uninitMs) + " ms", figures);
    EXPECT_LT(uninitMs, 3000);
    EXPECT_EQ(figures.lost, 0);
    // The event in flight at the deadline may be both journaled and counted.
    EXPECT_LE(figures.journaled + figures.undelivered, accepted + 1);
    EXPECT_EQ(figures.duplicated, 0);
    if (c.signal == SIGSTOP) {
        EXPECT_EQ(figures.journaled, 0);
        EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::Gone(first); })) << "a stopped program is ended";
    }
    EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProgramsIn(programDir_.Path()).empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Programs, Backlog,
                         ::testing::Values(BacklogCase{"healthy", 0}, BacklogCase{"stopped", SIGSTOP},
                                           BacklogCase{"killed", SIGKILL}),
                         [](const ::testing::TestParamInfo<BacklogCase>& info) {
                             return std::string(info.param.name);
                         });

struct OpenFaultCase {
    plat::Fault fault;
    int skip;
    const char* message;
    bool channelOpened;  // the channel stood; only the launch failed
};

// Every way the opening can fail: the events and the region (another user
// squatting a name looks the same from here), and the launch.
TEST_F(Scenario, ChannelThatCannotBeOpenedRefusesEventsWithOneErrorLine) {
    const OpenFaultCase cases[] = {
        {plat::Fault::EventOpen, 0, "[Error]: data CreateEvent GlanboxWriteEvent error", false},
        {plat::Fault::EventOpen, 1, "[Error]: data CreateEvent GlanboxInitXaEvent error", false},
        {plat::Fault::EventOpen, 2, "[Error]: data CreateEvent heartEvent error", false},
        {plat::Fault::EventOpen, 3, "[Error]: data CreateEvent dataEvent error", false},
        {plat::Fault::RegionOpen, 0, "[Error]: data MapViewOfFile buff is null", false},
        {plat::Fault::ProcessLaunch, 0, "[Error]: data CreateProcess failed", true},
    };
    Install();
    ASSERT_TRUE(Init());
    for (const OpenFaultCase& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string refused = "[Error]: data DataReport report channel cannot be opened";
        long messages = Count(c.message);
        long failed = Count("[Error]: GlanboxProcess init failed");
        long refusals = Count(refused);
        plat::InjectFault(c.fault, 1, c.skip);
        InitDataReport();
        EXPECT_EQ(Count(c.message), messages + 1);
        EXPECT_EQ(Count("[Error]: GlanboxProcess init failed"), failed + 1);
        EXPECT_TRUE(reportkit::ProgramsIn(programDir_.Path()).empty());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(DataReport("e", "d"), c.channelOpened);
        EXPECT_EQ(Count(refused), refusals + (c.channelOpened ? 0 : 1));
        // A new object, so that each case starts with its own count of refusals.
        UnInit();
        BuildLogFilePath();  // UnInit's last step lets the log go
        ASSERT_TRUE(Init());
    }
    plat::ClearFaults();
    InitDataReport();
    EXPECT_TRUE(DataReport("after", "d"));
    ASSERT_TRUE(WaitForJournal(2));
    EXPECT_EQ(Journal().back(), "report;1;after;d");
}

// A restart whose channel cannot be opened refuses events until a later
// attempt, which the refused events themselves trigger, succeeds; the event
// queued before is delivered then.
TEST_F(Scenario, RestartWithoutChannelRecoversOnALaterEvent) {
    Start();
    reportkit::KillProgramsIn(programDir_.Path());
    plat::InjectFault(plat::Fault::EventOpen, 1);
    ASSERT_TRUE(DataReport("a", "1"));
    ASSERT_TRUE(WaitForMessage("[Error]: data cache thread,  get init failed"));
    EXPECT_EQ(Count("[Error]: data CreateEvent GlanboxWriteEvent error"), 1);
    EXPECT_FALSE(DataReport("b", "2"));
    ASSERT_TRUE(WaitForJournal(3));
    EXPECT_EQ(Journal(), (Lines{InitCommand(), InitCommand(), "report;1;a;1"}));
    ASSERT_TRUE(reportkit::WaitUntil([] { return DataReport("c", "3"); }));
    ASSERT_TRUE(WaitForJournal(4));
    EXPECT_EQ(Journal().back(), "report;2;c;3");
}

}  // namespace
