// The report pipeline under attack, each scenario in its own process: a
// program killed or stopped under steady traffic, UnInit with a backlog,
// channels that cannot be opened, a full /dev/shm, a slow first journal
// write, a torn journal, a failed first launch, a new Init, a fork, planted
// files and a stepped wall clock. The figures of each scenario (events
// sent, journaled, lost, duplicated, counted) are printed and recorded.
#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include "mountns.h"
#endif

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
    // Report numbers in the journal from its record `from` on, with how
    // often each was journaled.
    std::map<long, int> Numbers(size_t from = 0) const {
        std::map<long, int> seen;
        Lines journal = Journal();
        for (size_t i = from; i < journal.size(); ++i) {
            long number = reportkit::NumberOf(journal[i]);
            if (number > 0) ++seen[number];
        }
        return seen;
    }
    // The counts of the UnInit Error lines from message `from` on, 0
    // without one.
    long Undelivered(size_t from = 0) const {
        const std::string prefix = "[Error]: data ";
        const std::string suffix = " queued events not delivered to the report program";
        long total = 0;
        Lines messages = Messages();
        for (size_t i = from; i < messages.size(); ++i)
            if (messages[i].rfind(prefix, 0) == 0 && messages[i].find(suffix) != std::string::npos)
                total += std::strtol(messages[i].c_str() + prefix.size(), nullptr, 10);
        return total;
    }
    // The figures of the events numbered 1..sent by one pipeline: its
    // records start at journal record journalFrom, its log lines at message
    // messagesFrom (a journal or log written before it is not its own).
    Figures Measure(long sent, size_t journalFrom = 0, size_t messagesFrom = 0) const {
        Figures figures;
        figures.sent = sent;
        std::map<long, int> numbers = Numbers(journalFrom);
        figures.journaled = static_cast<long>(numbers.size());
        for (const auto& [number, times] : numbers) figures.duplicated += times - 1;
        figures.undelivered = Undelivered(messagesFrom);
        // Numbers 1..sent: the journal and the counted rest must cover them.
        figures.lost = std::max(0L, sent - figures.journaled - figures.undelivered);
        return figures;
    }
    void Report(const std::string& scenario, const Figures& f) {
        std::printf("[figures] %s: sent %ld, journaled %ld, lost %ld, duplicated %ld, counted undelivered %ld, "
                    "UnInit %ld ms\n",
                    scenario.c_str(), f.sent, f.journaled, f.lost, f.duplicated, f.undelivered, lastUnInitMs_);
        RecordProperty("sent", static_cast<int>(f.sent));
        RecordProperty("journaled", static_cast<int>(f.journaled));
        RecordProperty("lost", static_cast<int>(f.lost));
        RecordProperty("duplicated", static_cast<int>(f.duplicated));
        RecordProperty("undelivered", static_cast<int>(f.undelivered));
    }
    // The figures of a scenario whose events are numbered 1..accepted:
    // printed, recorded, and held to "nothing lost silently".
    void ExpectNoneLost(const std::string& name, const Figures& figures) {
        Report(name, figures);
        EXPECT_EQ(figures.lost, 0) << name;
    }
    pid_t Program() const { return static_cast<pid_t>(FindGlanboxProcess()->ProgramId()); }
    long UnInitMs() {
        auto start = Clock::now();
        UnInit();
        lastUnInitMs_ = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        return lastUnInitMs_;
    }
    long lastUnInitMs_ = -1;  // the last UnInitMs(), -1 before
};

struct SignalCase {
    const char* name;
    reportkit::Blow blow;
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
        if (i == 15) reportkit::Hit(first, c.blow);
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
    ::testing::Values(SignalCase{"kill", reportkit::Blow::Kill, nullptr},
                      SignalCase{"stop", reportkit::Blow::Stop, "missed 2 acknowledgements, end it"}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// Eight host threads stream events while the program is killed (SIGKILL)
// ten times, each time once its replacement has delivered something. Every
// accepted event reaches the journal; an event comes twice only when its
// program died holding it, taken but not yet made durable, so duplicates
// stay within a group per kill.
TEST_F(Scenario, KilledTenTimesUnderEightThreadsLosesNothing) {
    constexpr int kThreads = 8;
    constexpr int kEach = 400;
    constexpr int kKills = 10;
    Start();
    std::shared_ptr<GlanboxProcess> process = FindGlanboxProcess();
    std::atomic<long> accepted{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t)
        hosts.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                accepted += DataReport(("t" + std::to_string(t)).c_str(), std::to_string(i).c_str()) ? 1 : 0;
                std::this_thread::sleep_for(milliseconds(20));
            }
        });
    int kills = 0;
    pid_t last = 0;
    for (; kills < kKills; ++kills) {
        const uint64_t deliveredBefore = process->DeliveredTotal();
        pid_t now = 0;
        // A new program that has taken something: without that, repeated
        // kills would be the back-off's case, not this one.
        if (!reportkit::WaitUntil([&] {
                now = Program();
                return now != 0 && now != last && process->DeliveredTotal() > deliveredBefore;
            }, std::chrono::seconds(20)))
            break;
        reportkit::Hit(now, reportkit::Blow::Kill);
        last = now;
    }
    for (std::thread& host : hosts) host.join();
    EXPECT_EQ(kills, kKills);
    ASSERT_TRUE(reportkit::WaitUntil([&] { return static_cast<long>(Numbers().size()) >= accepted; },
                                     std::chrono::seconds(60)));
    long uninitMs = UnInitMs();
    Figures figures = Measure(accepted);
    Report("kill -9 x" + std::to_string(kills) + " under 8 threads", figures);
    EXPECT_EQ(accepted, kThreads * kEach);
    EXPECT_EQ(figures.lost, 0);
    EXPECT_EQ(figures.journaled, accepted);
    EXPECT_LE(figures.duplicated, static_cast<long>(kills * kGroupMaxEvents));
    EXPECT_LT(uninitMs, 3000);
    std::vector<std::string> decoded;
    EXPECT_TRUE(journal::DecodeRecords(testsupport::ReadFile(logDir_.File(journal::kFileName)), decoded))
        << "every record whole";
}

struct BacklogCase {
    const char* name;
    reportkit::Blow blow;  // dealt to the program before the burst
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
    ASSERT_TRUE(reportkit::Hit(first, c.blow));
    long accepted = 0;
    for (long i = 1; i <= kBurst; ++i) accepted += DataReport("burst", "d") ? 1 : 0;
    EXPECT_EQ(accepted, kBurst);
    long uninitMs = UnInitMs();
    Figures figures = Measure(accepted);
    Report(std::string("backlog, ") + c.name, figures);
    EXPECT_LT(uninitMs, 3000);
    EXPECT_EQ(figures.lost, 0);
    // The event in flight at the deadline may be both journaled and counted.
    EXPECT_LE(figures.journaled + figures.undelivered, accepted + 1);
    EXPECT_EQ(figures.duplicated, 0);
    if (c.blow == reportkit::Blow::Stop) {
        EXPECT_EQ(figures.journaled, 0);
        EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::Gone(first); })) << "a stopped program is ended";
    }
    EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProgramsIn(programDir_.Path()).empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Programs, Backlog,
                         ::testing::Values(BacklogCase{"healthy", reportkit::Blow::None},
                                           BacklogCase{"stopped", reportkit::Blow::Stop},
                                           BacklogCase{"killed", reportkit::Blow::Kill}),
                         [](const ::testing::TestParamInfo<BacklogCase>& info) {
                             return std::string(info.param.name);
                         });

struct SlowProgramCase {
    const char* name;
    const char* mode;  // GLANBOX_TEST_DOUBLE
};

void PrintTo(const SlowProgramCase& c, std::ostream* out) {
    *out << c.name;
}

class SlowProgram : public Scenario, public ::testing::WithParamInterface<SlowProgramCase> {};

// UnInit's budget runs out while the courier waits on a slow program: for
// the sync of a group ("slowsync": each sync takes 150 ms), or for a report
// to be taken ("slow": each command is read 150 ms late). What the program
// took still gets its sync, with its grace past the budget, so a report
// made durable is not also counted as undelivered.
TEST_P(SlowProgram, BudgetCutShortStillSyncsWhatWasTaken) {
    testsupport::ScopedEnv slow("GLANBOX_TEST_DOUBLE", GetParam().mode);
    constexpr long kBurst = 5000;
    Start(reportkit::kDouble);
    long accepted = 0;
    for (long i = 1; i <= kBurst; ++i) accepted += DataReport("burst", "d") ? 1 : 0;
    long uninitMs = UnInitMs();
    Figures figures = Measure(accepted);
    Report(std::string("backlog, ") + GetParam().name, figures);
    EXPECT_EQ(accepted, kBurst);
    EXPECT_EQ(figures.lost, 0);
    EXPECT_GT(figures.undelivered, 0) << "the budget was to run out before the backlog";
    // Only the report in flight at the deadline may be both journaled and counted.
    EXPECT_LE(figures.journaled + figures.undelivered, accepted + 1);
    EXPECT_EQ(figures.duplicated, 0);
    EXPECT_LT(uninitMs, 3000);
}

INSTANTIATE_TEST_SUITE_P(Backlog, SlowProgram,
                         ::testing::Values(SlowProgramCase{"slow_group_syncs", "slowsync"},
                                           SlowProgramCase{"slow_reads", "slow"}),
                         [](const ::testing::TestParamInfo<SlowProgramCase>& info) {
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
    // The cases before may have delivered events of their own.
    EXPECT_TRUE(reportkit::WaitUntil([&] {
        Lines journal = Journal();
        return !journal.empty() && journal.back() == "report;1;after;d";
    }));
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

// ---- one scenario per fault of the last attack ---------------------------

#ifndef _WIN32  // Linux only (see CMakeLists.txt): a tmpfs on /dev/shm
struct FullShmCase {
    const char* name;
    const char* options;  // of the tmpfs mounted on /dev/shm
    bool inodes;          // filled with files rather than bytes
};

void PrintTo(const FullShmCase& c, std::ostream* out) {
    *out << c.name;
}

class FullShm : public Scenario, public ::testing::WithParamInterface<FullShmCase> {
protected:
    // Fills the file system at dir: one file up to the last byte, or empty
    // files up to the last inode. False when it did not fill.
    static bool Fill(const std::string& dir, bool inodes) {
        if (inodes) {
            for (int i = 0; i < 10000; ++i) {
                int fd = open((dir + "/filler" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600);
                if (fd < 0) return errno == ENOSPC;
                close(fd);
            }
            return false;
        }
        int fd = open((dir + "/filler").c_str(), O_CREAT | O_WRONLY, 0600);
        if (fd < 0) return false;
        std::string block(4096, 'x');
        bool full = false;
        for (int i = 0; i < 100000 && !full; ++i) full = write(fd, block.data(), block.size()) < 0 && errno == ENOSPC;
        close(fd);
        return full;
    }
    static void Empty(const std::string& dir) {
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().filename().string().rfind("filler", 0) == 0) std::filesystem::remove(entry.path());
    }
};

// Another local user fills /dev/shm (bytes or inodes). The host does not
// die of SIGBUS: the channel is refused, DataReport says false, and once
// there is room again the refused calls' own retries bring the pipeline up
// and what is accepted then is delivered.
TEST_P(FullShm, HostSurvivesAndRecoversOnceThereIsRoom) {
    const FullShmCase& c = GetParam();
    std::string why;
    if (!testsupport::EnterPrivateMountNamespace(why)) GTEST_SKIP() << why;
    ASSERT_EQ(mount("tmpfs", "/dev/shm", "tmpfs", 0, c.options), 0) << std::strerror(errno);
    ASSERT_TRUE(Fill("/dev/shm", c.inodes));
    Install();
    ASSERT_TRUE(Init());
    InitDataReport();
    EXPECT_EQ(Count("[Error]: data CreateEvent GlanboxWriteEvent error"), 1);
    EXPECT_TRUE(reportkit::ProgramsIn(programDir_.Path()).empty());
    long refused = 0;
    for (int i = 0; i < 20; ++i) refused += DataReport("full", "x") ? 0 : 1;
    EXPECT_EQ(refused, 20) << "refused while there is no channel";

    Empty("/dev/shm");
    // The refused calls' retries may have reached the restart back-off.
    plat::SetMonotonicOffsetMilliseconds(1000LL * (kRestartBackoffSeconds + 1));
    long accepted = 0;
    ASSERT_TRUE(reportkit::WaitUntil([&] { return DataReport("room", std::to_string(++accepted).c_str()); }));
    accepted = 1;  // the first call that said true; the ones before were refused
    for (; accepted < 10; ++accepted) EXPECT_TRUE(DataReport("room", "later"));
    ASSERT_TRUE(reportkit::WaitUntil([&] { return Numbers().size() >= 10u; }));
    long uninitMs = UnInitMs();
    Figures figures = Measure(accepted);
    ExpectNoneLost(std::string("full /dev/shm, ") + c.name, figures);
    EXPECT_EQ(figures.journaled, 10);
    EXPECT_LT(uninitMs, 3000);
}

INSTANTIATE_TEST_SUITE_P(Exhausted, FullShm,
                         ::testing::Values(FullShmCase{"bytes", "size=64k,nr_inodes=1000", false},
                                           FullShmCase{"inodes", "size=4m,nr_inodes=8", true}),
                         [](const ::testing::TestParamInfo<FullShmCase>& info) {
                             return std::string(info.param.name);
                         });

#endif

// The program's first journal write is slow (1.5 s, past one acknowledgement
// time-out): the library waits for the acknowledgement that names the init
// command, so report 1 is neither written over the unread init command nor
// taken as acknowledged by the init command's late answer.
TEST_F(Scenario, SlowFirstJournalWriteLosesNoReport) {
    testsupport::ScopedEnv slow("GLANBOX_TEST_DOUBLE", "slowjournal");
    Start(reportkit::kDouble);
    long accepted = 0;
    for (const char* event : {"one", "two", "three"}) accepted += DataReport(event, "d") ? 1 : 0;
    ASSERT_TRUE(reportkit::WaitUntil([&] { return Numbers().size() >= 3u; }));
    long uninitMs = UnInitMs();
    Figures figures = Measure(accepted);
    ExpectNoneLost("slow first journal write", figures);
    EXPECT_EQ(figures.journaled, 3);
    // "exit" is not acknowledged: the program has journaled it once it ended.
    EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProgramsIn(programDir_.Path()).empty(); }));
    EXPECT_EQ(Journal(), (Lines{InitCommand(), "report;1;one;d", "report;2;two;d", "report;3;three;d", "exit"}));
    EXPECT_EQ(Count("data process success"), 1) << "the slow program was not replaced";
    EXPECT_LT(uninitMs, 3000);
}

// A journal that ends in a torn record (a killed program, a full disk): the
// next program cuts it back to the last whole record before appending, so
// the whole journal decodes, old records and new.
TEST_F(Scenario, TornJournalIsCutBackToItsLastWholeRecord) {
    const std::string old = journal::EncodeRecord("report;1;old;a") + journal::EncodeRecord("report;2;old;b");
    const std::string torn = journal::EncodeRecord("report;3;old;c").substr(0, 9);
    testsupport::WriteFile(logDir_.File(journal::kFileName), old + torn);
    Start();
    long accepted = 0;
    for (int i = 1; i <= 5; ++i) accepted += DataReport("new", std::to_string(i).c_str()) ? 1 : 0;
    ASSERT_TRUE(reportkit::WaitUntil([&] { return Journal().size() >= 8u; }));
    UnInitMs();
    EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProgramsIn(programDir_.Path()).empty(); }));
    Lines commands;
    EXPECT_TRUE(journal::DecodeRecords(testsupport::ReadFile(logDir_.File(journal::kFileName)), commands))
        << "the journal is a whole sequence of records";
    ASSERT_GE(commands.size(), 8u);
    EXPECT_EQ(Lines(commands.begin(), commands.begin() + 3), (Lines{"report;1;old;a", "report;2;old;b", InitCommand()}));
    EXPECT_EQ(commands[7], "report;5;new;5");
    EXPECT_EQ(Count("torn record of " + std::to_string(torn.size()) + " bytes cut"), 1);
    // The new pipeline's records follow its init command; the two old ones
    // carry numbers of their own.
    Figures figures = Measure(accepted, 3);
    ExpectNoneLost("torn journal", figures);
    EXPECT_EQ(figures.journaled, accepted);
    EXPECT_EQ(figures.duplicated, 0);
}

struct FirstLaunchCase {
    const char* name;
    bool initDataReportBeforeInit;  // else the first launch fails
};

void PrintTo(const FirstLaunchCase& c, std::ostream* out) {
    *out << c.name;
}

class FirstLaunch : public Scenario, public ::testing::WithParamInterface<FirstLaunchCase> {};

// InitDataReport's own launch fails (the launch itself, or InitDataReport
// called before Init, when there is no device id yet). The cache thread runs
// all the same, launches with the facts of that moment once events wait,
// and delivers every one.
TEST_P(FirstLaunch, FailureIsNotPermanent) {
    const FirstLaunchCase& c = GetParam();
    Install();
    if (c.initDataReportBeforeInit) {
        InitDataReport();
        ASSERT_TRUE(Init());
    } else {
        ASSERT_TRUE(Init());
        plat::InjectFault(plat::Fault::ProcessLaunch, 1);
        InitDataReport();
    }
    EXPECT_EQ(Count("[Error]: GlanboxProcess init failed"), 1);
    EXPECT_TRUE(reportkit::ProgramsIn(programDir_.Path()).empty());
    long accepted = 0;
    for (int i = 1; i <= 20; ++i) accepted += DataReport("retry", std::to_string(i).c_str()) ? 1 : 0;
    EXPECT_EQ(accepted, 20);
    ASSERT_TRUE(reportkit::WaitUntil([&] { return Numbers().size() >= 20u; }));
    long uninitMs = UnInitMs();
    Figures figures = Measure(accepted);
    ExpectNoneLost(std::string("failed first launch, ") + c.name, figures);
    EXPECT_EQ(figures.journaled, 20);
    EXPECT_EQ(Journal().front(), InitCommand()) << "launched with the device id and domain of Init";
    EXPECT_LT(uninitMs, 3000);
}

INSTANTIATE_TEST_SUITE_P(Launches, FirstLaunch,
                         ::testing::Values(FirstLaunchCase{"launch_failed", false},
                                           FirstLaunchCase{"before_init", true}),
                         [](const ::testing::TestParamInfo<FirstLaunchCase>& info) {
                             return std::string(info.param.name);
                         });

// UnInit, then Init and InitDataReport again: a new pipeline runs, numbered
// from 1 again, and delivers; nothing is accepted without a worker.
TEST_F(Scenario, InitAfterUnInitBringsAWorkingPipelineBack) {
    Start();
    ASSERT_TRUE(DataReport("first", "1"));
    UnInit();
    // Its program ends on "exit", at its own pace.
    EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProgramsIn(programDir_.Path()).empty(); }));
    // The first pipeline's records and lines end here; the second one's
    // numbers start from 1 again.
    const size_t firstRecords = Journal().size();
    const size_t firstMessages = Messages().size();
    ASSERT_TRUE(Init());
    InitDataReport();
    EXPECT_EQ(reportkit::ProgramsIn(programDir_.Path()).size(), 1u);
    long accepted = 0;
    for (int i = 1; i <= 10; ++i) accepted += DataReport("again", std::to_string(i).c_str()) ? 1 : 0;
    ASSERT_TRUE(reportkit::WaitUntil([&] { return Numbers(firstRecords).size() >= 10u; }));
    UnInitMs();
    Figures figures = Measure(accepted, firstRecords, firstMessages);
    ExpectNoneLost("init after UnInit", figures);
    EXPECT_EQ(accepted, 10);
    EXPECT_EQ(figures.journaled, 10);
    EXPECT_EQ(figures.duplicated, 0);
    Lines journal = Journal();
    EXPECT_NE(std::find(journal.begin() + static_cast<long>(firstRecords), journal.end(), "report;1;again;1"),
              journal.end());
}

#ifndef _WIN32  // Linux only (see CMakeLists.txt): fork
// The host forks: in the child the pipeline is dead -- DataReport refuses
// and UnInit returns at once -- and the parent goes on delivering.
TEST_F(Scenario, ForkedChildHasNoPipelineAndTheParentKeepsIts) {
    Start();
    ASSERT_TRUE(DataReport("parent", "1"));
    ASSERT_TRUE(WaitForJournal(2));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);  // bounded, whatever happens
        bool accepted = DataReport("child", "1");
        long uninitMs = UnInitMs();
        std::printf("[figures] forked child: sent 1, accepted %d, UnInit %ld ms\n", accepted ? 1 : 0, uninitMs);
        std::fflush(stdout);
        _exit(accepted ? 1 : 0);
    }
    int status = -1;
    bool ended = reportkit::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "the child's UnInit returned";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's DataReport refused: " << status;
    ASSERT_TRUE(DataReport("parent", "2"));
    ASSERT_TRUE(WaitForJournal(3));
    EXPECT_EQ(Journal(), (Lines{InitCommand(), "report;1;parent;1", "report;2;parent;2"}));
    UnInitMs();
    ExpectNoneLost("forked child's parent", Measure(2));
}

#endif

// Someone who may write the log directory plants the journal and the log
// as second names of files elsewhere: both are refused, nothing is written
// into those files, and DataReport refuses every event instead of
// accepting it into silence.
TEST_F(Scenario, PlantedJournalAndLogAreRefusedAndEventsWithThem) {
    testsupport::TempDir elsewhere;
    const std::string journalTarget = elsewhere.File("journal");
    const std::string logTarget = elsewhere.File("log");
    testsupport::WriteFile(journalTarget, "kept\n");
    testsupport::WriteFile(logTarget, "kept\n");
    std::filesystem::create_hard_link(journalTarget, logDir_.File(journal::kFileName));
    std::filesystem::remove(logDir_.File(testsupport::kLogFileName));
    std::filesystem::create_hard_link(logTarget, logDir_.File(testsupport::kLogFileName));
    Install();
    ASSERT_TRUE(Init());
    InitDataReport();
    long accepted = 0;
    for (int i = 0; i < 40; ++i) accepted += DataReport("planted", "x") ? 1 : 0;
    long uninitMs = UnInitMs();
    std::printf("[figures] planted journal and log: sent 40, accepted %ld, UnInit %ld ms\n", accepted, uninitMs);
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(testsupport::ReadFile(journalTarget), "kept\n");
    EXPECT_EQ(testsupport::ReadFile(logTarget), "kept\n");
    EXPECT_LT(uninitMs, 3000);
}

// A host that keeps calling once the queue is full (nothing drains it
// before InitDataReport): no line per refused call, one "queue full" Error
// line per interval, and the true counts once at UnInit.
// Every kind of refused call floods the log with one line per interval at
// most; the next line, once the interval is over (moved on the monotonic
// clock), gives the true count of its kind, and UnInit the true totals.
TEST_F(Scenario, RefusalFloodWritesOneLineAndTheTrueCounts) {
    constexpr long kRefused = 100000;
    constexpr long kEachOther = 5000;
    ASSERT_TRUE(Init());
    long accepted = 0;
    long refused = 0;
    auto call = [&](const char* event, const char* data) { ++(DataReport(event, data) ? accepted : refused); };
    for (long i = 0; i < static_cast<long>(kQueueMaxEvents) + kRefused; ++i) call("flood", "d");
    const std::string tooLong(channel::kRegionSize, 'd');
    struct Kind {
        const char* event;
        const char* data;
        const char* line;  // the kind's line, without its count
    };
    const Kind kinds[] = {
        {nullptr, "d", "[Error]: DataReport param error"},
        {"e", nullptr, "[Error]: DataReport param error"},
        {"", "d", "[Error]: DataReport event is empty"},
        {"e", tooLong.c_str(), "[Error]: data DataReport command exceeds 2048 bytes, dispose this event"},
    };
    for (const Kind& kind : kinds)
        for (long i = 0; i < kEachOther; ++i) call(kind.event, kind.data);
    const std::string queueFull = "[Error]: data DataReport queue full, dispose this event";
    for (const std::string& line : {queueFull, std::string(kinds[0].line), std::string(kinds[2].line),
                                   std::string(kinds[3].line)}) {
        EXPECT_EQ(Count(line), 1) << line;
        EXPECT_EQ(Count(line + " (1 refused)"), 1) << line;
    }
    // Past the interval, one more of each kind says how many its lines left out.
    plat::SetMonotonicOffsetMilliseconds(1000LL * (kRefusalLogIntervalSeconds + 1));
    for (const Kind& kind : {kinds[0], kinds[2], kinds[3]}) call(kind.event, kind.data);
    call("flood", "d");
    EXPECT_EQ(Count(queueFull + " (" + std::to_string(kRefused) + " refused)"), 1);
    EXPECT_EQ(Count(std::string(kinds[0].line) + " (" + std::to_string(2 * kEachOther) + " refused)"), 1);
    for (const Kind& kind : {kinds[2], kinds[3]})
        EXPECT_EQ(Count(std::string(kind.line) + " (" + std::to_string(kEachOther) + " refused)"), 1) << kind.line;
    long uninitMs = UnInitMs();
    Figures figures = Measure(accepted);
    ExpectNoneLost("refusal flood", figures);
    EXPECT_EQ(accepted, static_cast<long>(kQueueMaxEvents));
    EXPECT_EQ(refused, kRefused + 4 * kEachOther + 4);
    EXPECT_EQ(Count("data: DataReport---event:flood"), accepted) << "accepted events only";
    EXPECT_EQ(Count("data DataReport totals: accepted " + std::to_string(accepted) + ", refused " +
                    std::to_string(refused) + ", delivered 0, not delivered " + std::to_string(accepted)),
              1);
    EXPECT_EQ(figures.undelivered, accepted);
    EXPECT_LT(uninitMs, 3000);
}

struct ClockCase {
    const char* name;
    bool duringBackoff;       // the step comes while restarts back off
    int64_t wallStepSeconds;  // added to the wall clock
};

void PrintTo(const ClockCase& c, std::ostream* out) {
    *out << c.name;
}

class WallClock : public Scenario, public ::testing::WithParamInterface<ClockCase> {};

// Stepping the wall clock changes no interval: forward, a healthy program is
// not taken for hung; back during the restart back-off, the back-off still
// ends when the monotonic clock says so (moved here, not waited for).
TEST_P(WallClock, StepsChangeNoInterval) {
    const ClockCase& c = GetParam();
    Start();
    ASSERT_TRUE(WaitForMessage("receive signal, heartTime:"));
    const pid_t first = Program();
    long accepted = 0;
    if (c.duringBackoff) {
        reportkit::KillProgramsIn(programDir_.Path());
        std::filesystem::remove(programDir_.File(plat::kReportProgramName));
        plat::SetMonotonicOffsetMilliseconds(2000LL * kHeartbeatToleranceSeconds);
        for (int i = 1; i <= kRestartsBeforeBackoff; ++i) {
            accepted += DataReport("backoff", std::to_string(i).c_str()) ? 1 : 0;
            ASSERT_TRUE(WaitForMessage("data cache: next step continue wait ", i));
        }
        Install();
        plat::SetClockOffsetSeconds(c.wallStepSeconds);
        accepted += DataReport("backoff", "waits") ? 1 : 0;
        ASSERT_TRUE(WaitForMessage("no restart for"));
        plat::SetMonotonicOffsetMilliseconds(2000LL * kHeartbeatToleranceSeconds +
                                             1000LL * (kRestartBackoffSeconds + 1));
    } else {
        plat::SetClockOffsetSeconds(c.wallStepSeconds);
    }
    for (int i = 1; i <= 5; ++i) accepted += DataReport("after", std::to_string(i).c_str()) ? 1 : 0;
    ASSERT_TRUE(reportkit::WaitUntil([&] { return Numbers().size() >= static_cast<size_t>(accepted); }));
    const pid_t serving = Program();
    long uninitMs = UnInitMs();
    Figures figures = Measure(accepted);
    ExpectNoneLost(std::string("wall clock, ") + c.name, figures);
    EXPECT_EQ(figures.journaled, accepted);
    EXPECT_EQ(Count("hangs, end it"), 0);
    if (!c.duringBackoff) {
        EXPECT_EQ(Count("data process success"), 1);
        EXPECT_EQ(serving, first) << "the healthy program was left alone";
    }
    EXPECT_LT(uninitMs, 3000);
}

INSTANTIATE_TEST_SUITE_P(Steps, WallClock,
                         ::testing::Values(ClockCase{"forward_2h", false, 7200},
                                           ClockCase{"back_1h_in_backoff", true, -3600}),
                         [](const ::testing::TestParamInfo<ClockCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
